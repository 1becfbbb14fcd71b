// The wait screen inside the running application: presented at start-up in
// front of the display, asked for the review prompt when it is due, and taken
// away with the prompt when the desktop starts a stream.

#include "tests/app/DisplayScreenFixture.h"

#include "app/VLSettings.h"
#include "app/VLWaitViewController.h"
#include "platform/ui/AlertView.h"

using namespace vell::testing;

TEST_F(DisplayScreenTest, TheWaitScreenStandsInFrontWithItsSceneAndLivesWhileShown)
{
    auto wait = vc->waitVC();
    ASSERT_TRUE(wait);
    ASSERT_TRUE(wait->view()->window());
    EXPECT_EQ(wait->view()->window(), delegate->window().get());
    EXPECT_EQ(wait->view()->frame().size, (ui::Size{1024, 768}));
    EXPECT_TRUE(wait->deviceIV() && wait->usbIV() && wait->desktopButton() && wait->doneButton());
    EXPECT_TRUE(wait->bUSBAttached());  // the fixture's battery charges
    ASSERT_TRUE(pump([&] { return wait->isMacAnimation(); }));
    EXPECT_FALSE(wait->desktopLabel1()->isHidden());
    EXPECT_NE(analyticsLog().find("\"screen\":\"VLWaitView\""), std::string::npos);

    connectDesktop(desktop);
    command(desktop, "startStream");
    ASSERT_TRUE(pump([&] { return vc->waitVC() == nullptr; }));
    std::weak_ptr<VLWaitViewController> gone = wait;
    wait.reset();
    // Its last poll tick lets it go within a second.
    EXPECT_TRUE(pump([&] { return gone.expired(); }, std::chrono::seconds(5)));
}

TEST_F(DisplayScreenTest, ADueReviewPromptComesASecondAfterTheWaitScreenAndGoesWithItUnanswered)
{
    connectDesktop(desktop);
    const auto past = foundation::Date::now().addingTimeInterval(-60);
    VLSettings::change({{"askReviewDate", plist::Value(past)}, {"askReviewDone", std::nullopt}});
    command(desktop, "screenOff");  // the wait screen is already up: only the schedule runs
    ASSERT_TRUE(pump([] { return !ui::AlertView::visibleAlerts().empty(); })) << "no prompt";
    auto prompt = ui::AlertView::visibleAlerts().back();
    EXPECT_EQ(prompt, vc->waitVC()->askReviewAlert());
    EXPECT_EQ(prompt->buttonTitleAtIndex(0), "Remind Me Later");

    command(desktop, "screenOff");  // asked again while it is open: no second prompt
    pumpFor(std::chrono::milliseconds(1300));
    EXPECT_EQ(ui::AlertView::visibleAlerts().size(), 1u);

    command(desktop, "startStream");
    ASSERT_TRUE(pump([&] { return vc->waitVC() == nullptr; }));
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
    const std::string log = analyticsLog();
    EXPECT_NE(log.find("\"action\":\"askReview\""), std::string::npos);
    EXPECT_EQ(log.find("\"action\":\"askReview_"), std::string::npos) << "no answer was run";
    EXPECT_NEAR(VLSettings::dateValue("askReviewDate")->timeIntervalSinceDate(past), 0, 1);
    EXPECT_FALSE(VLSettings::boolValue("askReviewDone"));
}
