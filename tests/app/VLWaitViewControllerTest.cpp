// The wait screen: its blinks on a manual clock, its alerts and their answers,
// the support mail, sharing and the review prompt against a real settings file.

#include "app/VLWaitViewController.h"

#include "app/BuildSettings.h"
#include "app/VLUtil.h"
#include "platform/components/ComposeLinks.h"
#include "platform/components/ComposeViewController.h"
#include "platform/components/MailComposeViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/app/WaitScreenFixture.h"

#include <cmath>

using namespace vell::testing;

namespace {

bool hidden(const std::shared_ptr<ui::Label>& l) { return l->isHidden(); }

} // namespace

TEST_F(WaitScreenTest, ShownWithoutACableTheUSBIconBlinksFromOneSecondOn)
{
    // The order matters. The fixture's SetUp plugs a cable in, and show() copies the battery state
    // into the screen before the view goes into its window, so a later call would test unplugging
    // instead.
    setCable(false);
    show();
    EXPECT_EQ(screen->smileIV()->alpha(), 1.0);
    EXPECT_EQ(screen->desktopButton()->alpha(), 0.3);
    EXPECT_FALSE(screen->isUSBAnimation());
    EXPECT_TRUE(screen->desktopLabel3Air()->isHidden());
    EXPECT_TRUE(screen->settingsView()->isHidden());
    EXPECT_TRUE(screen->resetTrustedButton()->isHidden());
    EXPECT_TRUE(screen->stylusButton()->isHidden());
    EXPECT_FALSE(screen->statusLabel()->text().has_value());
    EXPECT_TRUE(screen->prefersStatusBarHidden());

    // The two runs bracket the one-second mark. At 0.95 s the blink must not have begun, and at
    // 1.05 s it must have. run() moves in steps of 0.05 s, so the start is caught to within one
    // step or so.
    run(0.95);
    EXPECT_FALSE(screen->isUSBAnimation());
    run(0.1);
    ASSERT_TRUE(screen->isUSBAnimation());
    const auto& usb = *screen->usbIV();
    // 1.5 s each way, ease in and out: half way down at 0.75 s, gone at 1.5 s, back at 3 s.
    EXPECT_NEAR(drawnAlpha(usb), 1.0, 0.05);
    // The blink began at about 1.0 s and the clock stands at 1.05 s, so each sample falls slightly
    // late in the curve. Half way down the eased curve is steepest, which is why 0.5 gets a
    // tolerance of 0.1, while the flat ends make do with 0.05.
    run(0.75);
    EXPECT_NEAR(drawnAlpha(usb), 0.5, 0.1);
    run(0.75);
    EXPECT_NEAR(drawnAlpha(usb), 0.0, 0.05);
    run(1.5);
    EXPECT_NEAR(drawnAlpha(usb), 1.0, 0.05);
    // With no cable the desktop side must stay untouched: its button keeps its resting alpha, its
    // flag stays off and its hints stay hidden.
    EXPECT_EQ(screen->desktopButton()->alpha(), 0.3);
    EXPECT_FALSE(screen->isMacAnimation());
    EXPECT_TRUE(hidden(screen->desktopLabel1()) && hidden(screen->desktopLabel2()) && hidden(screen->desktopLabel3()));
}

// The clock positions matter here. Show is at 0 s, the USB blink starts at 1 s, the cable goes in
// at 2.25 s, the tick at 3 s stops the blink, the tick at 4 s redraws, and the desktop blink
// starts at 5 s. The checks are made at 3.1, 4.1 and 5.1 s, just after each of these steps.
TEST_F(WaitScreenTest, PluggingInStopsTheUSBBlinkThenTheDesktopButtonBlinksAndTheHintsAppear)
{
    setCable(false);
    show();
    run(1.5);
    ASSERT_TRUE(screen->isUSBAnimation());
    run(0.75);  // mid-fade
    setCable(true);
    // The next tick (at 3 s) fades the icon to opaque in 0.1 s, without a redraw.
    run(0.85);
    EXPECT_FALSE(screen->isUSBAnimation());
    // The check comes at 3.1 s, when the fade of 0.1 s begun at 3 s has just ended. The tolerance
    // is tiny because the icon must have arrived at opaque, not merely be near it.
    EXPECT_NEAR(drawnAlpha(*screen->usbIV()), 1.0, 1e-6);
    EXPECT_FALSE(screen->isMacAnimation());
    // The tick after that redraws; the desktop blink starts a second later.
    run(1.0);
    EXPECT_FALSE(screen->isMacAnimation());
    run(1.0);
    ASSERT_TRUE(screen->isMacAnimation());
    EXPECT_FALSE(hidden(screen->desktopLabel1()) || hidden(screen->desktopLabel2()) || hidden(screen->desktopLabel3()));
    const auto& button = *screen->desktopButton();
    // The extremes are gathered over 60 steps of 0.05 s, which is 3 s, as long as one USB blink
    // down and back. Taking the lowest and highest values keeps the check free of the exact phase.
    // The button swings between 0 and its resting 0.3, not up to 1.
    double low = 1, high = 0;
    for (int i = 0; i < 60; ++i) {
        run(0.05);
        low = std::min(low, drawnAlpha(button));
        high = std::max(high, drawnAlpha(button));
    }
    EXPECT_NEAR(low, 0.0, 0.02);
    EXPECT_NEAR(high, 0.3, 0.02);

    // Pulled again: the USB icon blinks and the desktop button goes back to 0.3; the hints stay.
    setCable(false);
    // The pull happens at about 8.1 s. The tick at 9 s notices it and the blink starts a second
    // later, so 2.2 s covers a whole tick interval plus the start delay with a little to spare. No
    // closing fade of the USB icon is needed in this direction.
    run(2.2);
    EXPECT_TRUE(screen->isUSBAnimation());
    EXPECT_FALSE(screen->isMacAnimation());
    // Gives the button time to finish its way back, because the next check wants 0.3 almost
    // exactly.
    run(0.2);
    EXPECT_NEAR(drawnAlpha(button), 0.3, 1e-6);
    EXPECT_FALSE(hidden(screen->desktopLabel1()));
}

TEST_F(WaitScreenTest, ShownWithACableTheIconIsOpaqueAtOnceAndTheForegroundRestartsTheBlink)
{
    // The cable comes from the fixture's SetUp, which attaches one before each test.
    show();
    // No time has passed yet, since show() only drains the main queue. An exact 1.0 here means the
    // icon was set opaque directly rather than faded in.
    EXPECT_EQ(drawnAlpha(*screen->usbIV()), 1.0);
    run(1.05);
    ASSERT_TRUE(screen->isMacAnimation());
    EXPECT_FALSE(screen->isUSBAnimation());

    // Back from the background: both flags cleared, the fitting blink starts 1 s after the redraw.
    foundation::NotificationCenter::defaultCenter().postNotification(ui::ApplicationWillEnterForegroundNotification);
    EXPECT_FALSE(screen->isMacAnimation());
    // Draining runs the queued work without moving the clock, so the 1.05 s that follow are
    // counted from the redraw.
    drain();
    run(1.05);
    EXPECT_TRUE(screen->isMacAnimation());

    // Wi-Fi, USB connection and Air connection change nothing that is shown.
    screen->setBUSBConnected(true);
    screen->setBAirConnected(true);
    screen->reachabilityDidChange(nullptr);
    drain();
    EXPECT_FALSE(screen->bWifiOn());
    EXPECT_TRUE(screen->isMacAnimation());
    EXPECT_FALSE(screen->isUSBAnimation());
}

// Here the battery state is read from files instead of being forced, so the path from the power
// supply folder to the blinks is tested as a whole.
TEST_F(WaitScreenTest, TheScreenFollowsThePowerSupplyAsTheSystemReportsIt)
{
    // A laptop's supplies as the kernel lists them: a battery and the mains adapter.
    const auto supplies = root / "power_supply";
    // Opening the stream truncates the file, so a second write to the same name replaces the old
    // state, as a changed supply would show it. The folder is made on demand.
    auto write = [&](const std::string& file, const std::string& text) {
        std::filesystem::create_directories((supplies / file).parent_path());
        std::ofstream(supplies / file) << text << "\n";
    };
    write("BAT0/type", "Battery");
    write("BAT0/status", "Discharging");
    write("AC/type", "Mains");
    write("AC/online", "0");
    auto& device = ui::Device::currentDevice();
    // Must come before show(), which already reads the battery state. The override left by SetUp
    // would otherwise hide the files. Battery monitoring stays on, since SetUp has switched it on
    // along with the override.
    device.overrideBatteryState(std::nullopt);
    device.setPowerSupplyPath(supplies.string());
    show();
    run(1.05);
    EXPECT_FALSE(screen->bUSBAttached());
    EXPECT_TRUE(screen->isUSBAnimation());

    write("AC/online", "1");
    write("BAT0/status", "Charging");
    // The clock goes from 1.05 to 2.05 s, so the tick at 2 s is the first to see the new files and
    // stops the USB blink.
    run(1.0);
    EXPECT_TRUE(screen->bUSBAttached());
    EXPECT_FALSE(screen->isUSBAnimation());
    // Runs to 4.25 s: the tick at 3 s redraws and the desktop blink starts at 4 s.
    run(2.2);
    EXPECT_TRUE(screen->isMacAnimation());
    EXPECT_FALSE(screen->desktopLabel1()->isHidden());

    write("AC/online", "0");
    write("BAT0/status", "Discharging");
    run(2.2);
    EXPECT_TRUE(screen->isUSBAnimation());
    EXPECT_FALSE(screen->isMacAnimation());
    // The device object is shared by the whole process and TearDown does not reset this path, so
    // the test puts it back itself before its folder goes.
    device.setPowerSupplyPath("/sys/class/power_supply");
}

TEST_F(WaitScreenTest, UnknownBatteryCountsAsACable)
{
    // Both calls are needed: the first removes the forced state and the second turns monitoring
    // off, which leaves the state unknown. The screen treats whatever is not Unplugged as
    // attached, both in show() and after the first tick.
    ui::Device::currentDevice().overrideBatteryState(std::nullopt);
    ui::Device::currentDevice().setBatteryMonitoringEnabled(false);
    show();
    run(1.05);
    EXPECT_TRUE(screen->bUSBAttached());
    EXPECT_TRUE(screen->isMacAnimation());
}

TEST_F(WaitScreenTest, ThePollEndsOnceTheScreenLeavesItsWindowAndLetsTheScreenGo)
{
    setCable(false);
    show();
    // Long enough for the USB blink to be running, so the screen is released while its timers and
    // its animation are still active.
    run(3);
    // Only a weak reference is kept. The window and the fixture then give up theirs, and anything
    // that still holds the screen, such as a poll or a pending blink start, would show as a
    // pointer that has not expired.
    std::weak_ptr<VLWaitViewController> weak = screen;
    window->setRootViewController(nullptr);
    screen.reset();
    run(3.5);  // the last tick finds no window; the running blink start and its animation let go too
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(WaitScreenTest, TheDesktopButtonFlipsEachHintOnItsOwnAndTheEmptyActionsSendNothing)
{
    show();
    // Makes the three hints differ: hidden, shown, hidden. One press must give shown, hidden,
    // shown, which a single common state for all three could not produce.
    screen->desktopLabel2()->setHidden(false);
    screen->desktopButtonPressed(nullptr);
    EXPECT_FALSE(hidden(screen->desktopLabel1()));
    EXPECT_TRUE(hidden(screen->desktopLabel2()));
    EXPECT_FALSE(hidden(screen->desktopLabel3()));
    // The second press goes through the control's own event, so it also proves that the storyboard
    // connects the button to the action. Both ways record the same event.
    screen->desktopButton()->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_TRUE(hidden(screen->desktopLabel1()));
    EXPECT_FALSE(hidden(screen->desktopLabel2()));
    // These actions have to leave the event list at the two desktop presses. The air button and
    // the two switches are triggered through their controls, so a wrong connection would show up
    // as an extra event.
    screen->settingsButtonPressed(nullptr);
    screen->airButton()->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    screen->airModeSwitch()->sendActionsForControlEvents(ui::ControlEventValueChanged);
    screen->autoConnectSwitch()->sendActionsForControlEvents(ui::ControlEventValueChanged);
    EXPECT_EQ(events(), (std::vector<std::string>{"uiAction/desktopButtonPressed/Desktop Button/100",
                                                  "uiAction/desktopButtonPressed/Desktop Button/100"}));
    ASSERT_EQ(screenViews().size(), 1u);
    EXPECT_NE(screenViews()[0].find("\"screen\":\"VLWaitView\""), std::string::npos);
}

TEST_F(WaitScreenTest, TheInfoButtonOpensTheAboutPageThenSaysSo)
{
    show();
    screen->infoButton()->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://vell-display.example/about"}));
    EXPECT_EQ(events(), (std::vector<std::string>{"uiAction/infoButtonPressed/Info Button/400"}));
}

TEST_F(WaitScreenTest, TheRateAlertOffersFiveAnswersAndEachDoesItsOwn)
{
    // With a handler for https the share answers open web links, and with one for mailto the
    // problem answer reaches the composer. Without them the same answers would show an alert
    // instead.
    handlers = {"https", "mailto"};
    struct Case {
        long index;
        std::string event;
        std::vector<std::string> links;  // opened, in order
        std::vector<std::string> more;   // events after the answer's
    };
    const std::string store = "https://vell-display.example/download";
    const std::vector<Case> cases = {
        {0, "uiAction/rateButtonPressed_Cancel/Cancel/305", {}, {}},
        {1, "uiAction/rateButtonPressed_Rate/Rate at App Store/301", {store}, {}},
        {2, "uiAction/rateButtonPressed_Tweet/Tweet/302",
         {"https://twitter.com/intent/tweet?text=I%20use%20Vell%20Display%20to%20turn%20my%20tablet%20into%20an%20extra%20"
          "screen%20for%20my%20computer.&url=https%3A%2F%2Fvell-display.example%2Fabout"},
         {}},
        {3, "uiAction/rateButtonPressed_Facebook/Facebook/303",
         {"https://www.facebook.com/sharer/sharer.php?u=https%3A%2F%2Fvell-display.example%2Fabout&quote=Vell%20Display%20"
          "turns%20my%20tablet%20into%20an%20extra%20screen%20for%20my%20computer."},
         {}},
        {4, "uiAction/rateButtonPressed_Problem/Problem/304", {"mailto:"}, {"uiAction/mailButtonPressed/Mail Button/500"}},
    };
    show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // The screen stays the same for all rounds and events() reads the whole file each time, so
        // the file and the list of opened links are emptied before the next answer.
        std::filesystem::remove(root / "analytics.jsonl");
        opened.clear();
        screen->rateButton()->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
        auto alert = topAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Do you like Vell Display?");
        EXPECT_EQ(alert->message(),
                  "If you enjoy using Vell Display, would you take a moment to rate it? Thanks for your support!");
        EXPECT_EQ(titles(*alert),
                  (std::vector<std::string>{"Cancel", "Rate It", "Tweet", "Facebook", "I Have a Problem"}));
        EXPECT_EQ(alert->cancelButtonIndex(), 0);
        press(*alert, c.index);
        drain();
        EXPECT_FALSE(topAlert());
        std::vector<std::string> want = {"uiAction/rateButtonPressed/Rate Button/300", c.event};
        want.insert(want.end(), c.more.begin(), c.more.end());
        // Screen views come again when a sheet or the composer goes; only events count here.
        EXPECT_EQ(events(), want);
        // Stops the test on a wrong count, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(opened.size(), c.links.size());
        // Only the expected length is compared, so "mailto:" accepts a mail link with whatever
        // subject and body, while the store and share links are spelled out. A shorter link does
        // not throw in substr; it simply compares unequal.
        for (std::size_t i = 0; i < opened.size(); ++i)
            EXPECT_EQ(opened[i].substr(0, c.links[i].size()), c.links[i]);
        EXPECT_FALSE(screen->presentedViewController()) << "the sheet or composer went";
    }
    // The rate alert writes no settings.
    EXPECT_FALSE(VLSettings::read()->find("askReviewDone"));
}

TEST_F(WaitScreenTest, SharingWithoutABrowserShowsTheNoAccountAlert)
{
    show();
    struct Case {
        // A pointer to the member function lets both ways of sharing run through the same checks.
        void (VLWaitViewController::*share)();
        std::string title, message;
    };
    for (const Case& c : {Case{&VLWaitViewController::tweet, "No Twitter Account",
                               "Set up a Twitter account first, then try again."},
                          Case{&VLWaitViewController::facebook, "No Facebook Account",
                               "Set up a Facebook account first, then try again."}}) {
        ((*screen).*c.share)();
        auto alert = topAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), c.title);
        EXPECT_EQ(alert->message(), c.message);
        EXPECT_EQ(titles(*alert), (std::vector<std::string>{"OK"}));
        press(*alert, 0);
        // No share sheet may be left behind, as the alert takes its place. The fixture starts with
        // no link handlers, so https counts as unavailable.
        EXPECT_FALSE(screen->presentedViewController());
    }
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(WaitScreenTest, TheSupportMailBodyIsTheSetupBlockByteForByte)
{
    // Fixes the version so that the expected text does not depend on the machine.
    ui::Device::currentDevice().overrideSystemVersion("12.4");
    show();
    // The model differs from machine to machine, so it is read from the function that supplies it
    // and put into the expected text.
    const std::string model = VLUtil::hardwareStringReadable();
    EXPECT_EQ(screen->getMailBody(), "\n\n\n\n\n------------------------------\nSetup Information\n\n"
                                     "Vell Display version: 1.0\niOS version: 12.4\niOS Device: " +
                                         model +
                                         "\nDesktop Vell Display version: \nDesktop OS: \nDesktop Hardware: ");
    // Before this the three desktop values are unset, and their labels stand with nothing after
    // the colon and space. Now the same lines must carry the stored values.
    VLSettings::change({{"desktopAppVersion", plist::Value("2.3.1")},
                        {"desktopOSVersion", plist::Value("macOS 10.12")},
                        {"desktopHardware", plist::Value("MacBookPro11,3")}});
    const std::string body = screen->getMailBody();
    EXPECT_EQ(body, "\n\n\n\n\n------------------------------\nSetup Information\n\n"
                    "Vell Display version: 1.0\niOS version: 12.4\niOS Device: " +
                        model + "\nDesktop Vell Display version: 2.3.1\nDesktop OS: macOS 10.12\nDesktop Hardware: MacBookPro11,3");
    // The breaks add up as 5 at the top, 1 after the dashes, 2 after the title and 5 between the
    // six fields.
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 13);  // 14 lines, none after the last

    // The mail program gets it whole, its line ends as RFC 6068 writes them.
    handlers = {"mailto"};
    screen->mailButton()->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    ASSERT_EQ(opened.size(), 1u);
    // Rebuilds the body with CR LF line ends. Each of the 13 breaks then appears as %0D%0A in the
    // link instead of %0A.
    std::string crlf;
    for (char ch : body)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(opened[0], std::string("mailto:") + VLBuildSettings::kSupportMailAddress +
                             "?subject=Vell%20Question&body=" + components::percentEncode(crlf));
    // The comparison above uses the same address constant and the same encoder as the code under
    // test. These written-out pieces would still catch a mistake in either of them.
    EXPECT_EQ(opened[0].substr(0, 60), "mailto:support@vell-display.example?subject=Vell%20Question&");
    EXPECT_NE(opened[0].find("&body=%0D%0A%0D%0A%0D%0A%0D%0A%0D%0A------------------------------%0D%0ASetup%20"
                             "Information%0D%0A%0D%0AVell%20Display%20version%3A%201.0%0D%0AiOS%20version%3A%2012.4"),
              std::string::npos);
    // The link is already opened by the press itself, but the composer stays up until the main
    // queue runs.
    EXPECT_TRUE(screen->presentedViewController());
    drain();  // the composer reports finished and the wait screen takes it away
    EXPECT_FALSE(screen->presentedViewController());
    EXPECT_EQ(window->subviews().back(), screen->view());
    // TearDown does not clear the version override, and the device outlives the test.
    ui::Device::currentDevice().overrideSystemVersion(std::nullopt);
}

namespace {

// What a composer reports at its end.
class ComposerResult : public components::MailComposeViewControllerDelegate {
public:
    // Only records the report and does not dismiss the composer, so whoever presents it must also
    // take it away.
    void mailComposeController(components::MailComposeViewController&, components::MailComposeResult result,
                               const foundation::ErrorPtr& error) override
    {
        results.push_back(result);
        errors.push_back(error);
    }
    // The two lists grow together: the same index in both belongs to one report.
    std::vector<components::MailComposeResult> results;
    std::vector<foundation::ErrorPtr> errors;
};

} // namespace

TEST_F(WaitScreenTest, AMailProgramThatCannotStartEndsTheComposerAsFailedAndItGoesAllTheSame)
{
    handlers = {"mailto"};
    show();
    // Replaces the fixture's recorder, which reports success. The mailto handler is still
    // registered, so the composer is shown as usual and the failure comes only when the link is
    // opened.
    ui::Application::sharedApplication().setURLOpener([](const std::string&) { return false; });
    screen->mailButtonPressed(nullptr);
    ASSERT_TRUE(screen->presentedViewController());
    drain();
    EXPECT_FALSE(screen->presentedViewController());
    EXPECT_EQ(window->subviews().back(), screen->view());

    // The wait screen handles its own composer's report internally, so a second composer with a
    // recording delegate is needed to see the result and the error.
    auto composer = std::make_shared<components::MailComposeViewController>();
    auto delegate = std::make_shared<ComposerResult>();
    composer->setMailComposeDelegate(delegate);
    composer->setToRecipients({"a@b.example"});
    composer->setSubject("S");
    composer->setMessageBody("x", false);
    screen->presentViewController(composer, false);
    drain();
    ASSERT_EQ(delegate->results.size(), 1u);
    EXPECT_EQ(delegate->results[0], components::MailComposeResult::Failed);
    EXPECT_TRUE(delegate->errors[0]);
    screen->dismissViewControllerAnimated(false);
}

TEST_F(WaitScreenTest, WithoutAMailProgramTheMailButtonAsksToSetUpMail)
{
    show();
    screen->mailButtonPressed(nullptr);
    auto alert = topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "No Mail Account");
    EXPECT_EQ(titles(*alert), (std::vector<std::string>{"OK"}));
    // The press is recorded even though no composer can be shown.
    EXPECT_EQ(events(), (std::vector<std::string>{"uiAction/mailButtonPressed/Mail Button/500"}));
    EXPECT_TRUE(opened.empty());
}

TEST_F(WaitScreenTest, TheReviewPromptsAnswersMoveOrEndTheReview)
{
    handlers = {"mailto"};
    const std::string store = "https://vell-display.example/download";
    const auto past = foundation::Date::now().addingTimeInterval(-10);
    struct Case {
        long index;
        std::vector<std::string> events;
        // In seconds from the moment of the answer: 86400 is one day for "Remind Me Later" and
        // 259200 is three days for "I Have a Problem".
        double dateAhead;  // 0: the date is left as it was
        bool done;
        std::vector<std::string> links;
    };
    const std::vector<Case> cases = {
        {0, {"uiAction/askReview/Ask Review/400", "uiAction/askReview_NotNow/Not Now/405"}, 86400, false, {}},
        {1, {"uiAction/askReview/Ask Review/400", "uiAction/askReview_Rate/Rate at App Store/401"}, 0, true, {store}},
        {2, {"uiAction/askReview/Ask Review/400", "uiAction/askReview_Problem/Problem/402",
             "uiAction/mailButtonPressed/Mail Button/500"}, 259200, false, {"mailto:"}},
        {3, {"uiAction/askReview/Ask Review/400", "uiAction/askReview_NoMore/NoMore/403"}, 0, true, {}},
    };
    show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // Each answer writes settings, so every round starts from the same state. If the mark set
        // by "Write a Review" in round 1 stayed, round 2 would wrongly find the review done.
        VLSettings::change({{"askReviewDate", plist::Value(past)}, {"askReviewDone", std::nullopt}});
        std::filesystem::remove(root / "analytics.jsonl");
        opened.clear();
        screen->askReview();
        auto alert = topAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert, screen->askReviewAlert());
        EXPECT_EQ(alert->title(), "Do you like Vell Display?");
        EXPECT_EQ(titles(*alert), (std::vector<std::string>{"Remind Me Later", "Write a Review", "I Have a Problem",
                                                             "Don't Ask Again"}));
        // Taken right before the press, so the new date can be measured against it. The 5 s of
        // tolerance below cover the time the answer takes.
        const auto before = foundation::Date::now();
        press(*alert, c.index);
        drain();
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(VLSettings::boolValue("askReviewDone"), c.done);
        auto date = VLSettings::dateValue("askReviewDate");
        ASSERT_TRUE(date);
        // An answer either moves the date ahead or must leave it where it was. Zero selects the
        // second check, which compares with the past date written at the start of the round.
        if (c.dateAhead > 0)
            EXPECT_NEAR(date->timeIntervalSinceDate(before), c.dateAhead, 5);
        else
            EXPECT_NEAR(date->timeIntervalSinceDate(past), 0, 1);  // stored to the second
        ASSERT_EQ(opened.size(), c.links.size());
        for (std::size_t i = 0; i < opened.size(); ++i)
            EXPECT_EQ(opened[i].substr(0, c.links[i].size()), c.links[i]);
    }
}

TEST_F(WaitScreenTest, AnOpenPromptIsNeverStackedAndGoesWithoutAnAnswer)
{
    show();
    const auto past = foundation::Date::now().addingTimeInterval(-10);
    VLSettings::set("askReviewDate", plist::Value(past));
    screen->askReview();
    screen->askReview();
    EXPECT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    screen->dismissAskReview();
    drain();
    EXPECT_FALSE(topAlert());
    // A single event shows that neither the second request while the prompt was open nor the
    // closing without an answer was recorded.
    EXPECT_EQ(events(), (std::vector<std::string>{"uiAction/askReview/Ask Review/400"}));
    // Closing the prompt is not "Remind Me Later": the date stays in the past and no done mark is
    // written.
    EXPECT_NEAR(VLSettings::dateValue("askReviewDate")->timeIntervalSinceDate(past), 0, 1);
    EXPECT_FALSE(VLSettings::read()->find("askReviewDone"));
    screen->dismissAskReview();  // nothing open: nothing happens
    screen->askReview();         // the next request shows it again
    EXPECT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
}

TEST_F(WaitScreenTest, ResettingTheTrustedDesktopsEmptiesTheListAndWritesNothingWithoutAFile)
{
    show();
    // Clears the key first, so that the list found afterwards can only come from the reset itself.
    VLSettings::change({{"trustedPeers", std::nullopt}});
    screen->resetTrustedButtonPressed(nullptr);
    const auto settings = VLSettings::read();
    ASSERT_TRUE(settings && settings->find("trustedPeers"));
    // The reset leaves an empty array, not a missing key.
    EXPECT_TRUE(settings->find("trustedPeers")->isArray());
    EXPECT_EQ(settings->find("trustedPeers")->size(), 0u);
    EXPECT_TRUE(screen->resetTrustedButton()->isHidden());

    // With the settings file gone the reset must do nothing, rather than create a new file that
    // holds just this one key.
    std::filesystem::remove(VLSettings::path());
    screen->resetTrustedButtonPressed(nullptr);
    EXPECT_FALSE(std::filesystem::exists(VLSettings::path()));
}

// --- The composers' links ---

TEST(ComposeLinks, ValuesArePercentEncodedAsUTF8)
{
    struct Case {
        std::string text, encoded;
    };
    // Each pair is checked in both directions. Letters outside ASCII are encoded byte by byte, so
    // "ü" gives two groups and "☺" gives three.
    for (const auto& c : std::vector<Case>{
             {"plain-text_1.0~", "plain-text_1.0~"},
             {"a b&c=d?e#f/g+h%", "a%20b%26c%3Dd%3Fe%23f%2Fg%2Bh%25"},
             {"Grüße ☺", "Gr%C3%BC%C3%9Fe%20%E2%98%BA"},
             {"line\nbreak", "line%0Abreak"},
         }) {
        EXPECT_EQ(components::percentEncode(c.text), c.encoded);
        EXPECT_EQ(components::percentDecode(c.encoded), c.text);
    }
    // A percent sign without two hex digits after it is kept as it stands.
    EXPECT_EQ(components::percentDecode("100%"), "100%");
    // The comma between recipients stays plain, while a question mark inside an address is encoded
    // so that it cannot begin the query. The line break becomes CR LF here, which percentEncode
    // alone does not do.
    EXPECT_EQ(components::mailtoLink({"a@b.example", "c?d@e.example"}, "Hi there", "x\ny"),
              "mailto:a@b.example,c%3Fd@e.example?subject=Hi%20there&body=x%0D%0Ay");
    // An empty subject and body are left out together with the question mark.
    EXPECT_EQ(components::mailtoLink({"a@b.example"}, "", ""), "mailto:a@b.example");
    // The first link fills the url field. The second has no field of its own and is added to the
    // text after a space.
    EXPECT_EQ(components::shareLink(components::kServiceTypeTwitter, "t&t", {"https://a.example/?q=1", "https://b.example"}),
              "https://twitter.com/intent/tweet?text=t%26t%20https%3A%2F%2Fb.example&url=https%3A%2F%2Fa.example%2F%3Fq%3D1");
    // An unknown service gives an empty link.
    EXPECT_EQ(components::shareLink("com.example.none", "t", {}), "");
}
