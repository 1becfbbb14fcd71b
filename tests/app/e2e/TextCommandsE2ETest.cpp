// The desktop's twenty text commands, each seen from outside: on the window's
// pixels, in the settings file, in the usage log, on the session's screen
// saver, or in what the device sends.

#include "tests/app/e2e/support/E2ETest.h"
#include "tests/app/e2e/support/Pictures.h"

namespace vell::e2e {
namespace {

using namespace std::chrono_literals;

// How long "nothing appears" is watched for. Not a measurement: a slower
// machine only makes these checks weaker, never wrong.
constexpr auto kQuiet = 1500ms;

// Declared ahead because the two types need each other: a row's check takes the fixture by
// reference, and the fixture takes a row as its parameter.
class TextCommandsE2ETest;

// One row of the table, run as a test of its own: the commands go out in order, then check looks
// for what they did.
struct CommandCase {
    const char* name;
    bool streamFirst;  // Version, size and startStream before the command, the wait screen gone
    std::vector<std::string> commands;
    std::function<void(TextCommandsE2ETest&, TestDesktop&)> check;
};
// Found by googletest when it prints a row in a failure; the row is named by its text instead of
// being dumped as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// The rows' checks are plain lambdas outside the class, so the helpers here are public and the
// inherited ones they use are made public at the end.
class TextCommandsE2ETest : public E2ETest, public ::testing::WithParamInterface<CommandCase> {
public:
    // Borrowed from the connection that the test body owns. It is null until that connection
    // stands, and the helpers use it without asking.
    TestDesktop* desktop = nullptr;

    // The wait screen stands in front: the window is not the black display.
    bool waitScreenShown(std::chrono::milliseconds timeout = kTimeout)
    {
        // The limits 0.9 here and 0.99 in displayShown() leave a gap on purpose of the checks: a
        // black display with a box over 5% of it counts as neither screen.
        return bool(waitForPixels([](const Snapshot& s) { return darkShare(s, 0, 0, s.width, s.height) < 0.9; },
                                  timeout));
    }
    // The display screen without a picture: black.
    bool displayShown(std::chrono::milliseconds timeout = kTimeout)
    {
        return bool(waitForPixels([](const Snapshot& s) { return darkShare(s, 0, 0, s.width, s.height) > 0.99; },
                                  timeout));
    }
    // Something light (a message box, an alert, a spinner) in the middle of the black display.
    static bool boxInMiddle(const Snapshot& s)
    {
        int bright = 0;
        // Only the middle half each way is looked at: x 256 to 767 and y 192 to 575 of a 1024×768
        // window. Light pixels near the edges do not count.
        for (int y = s.height / 4; y < 3 * s.height / 4; ++y)
            for (int x = s.width / 4; x < 3 * s.width / 4; ++x)
                bright += distance(s.at(x, y), 0xff000000u) > 96;
        return bright >= 20;
    }
    bool boxAppears() { return bool(waitForPixels(boxInMiddle)); }
    bool noBoxAppears()
    {
        // The pong shows that the commands sent before it were handled; without it the quiet time
        // could run out before the device had acted on them.
        framesUntilPong(*desktop);
        return !waitForPixels(boxInMiddle, kQuiet);
    }

    // Sends a JPEG picture and reports the "codec" usage event it caused, if any.
    std::optional<Hit> codecEventOfAJpeg()
    {
        // The picture's own 320×240 differs from the sizes the rows expect in the event, so those
        // must come from the stream's size and not from the JPEG.
        desktop->sendJpegPicture(jpegPicture(320, 240));
        framesUntilPong(*desktop);
        // The log is read once, without waiting, and the newest "codec" event in it is taken,
        // whichever picture caused it. No row calls this twice, so an earlier picture's event is
        // not mistaken for this one's.
        auto events = analytics().events("codec");
        if (events.empty())
            return std::nullopt;
        return events.back();
    }
    std::optional<plist::Value> setting(const char* key)
    {
        // The value is copied out because v points into s, which ends with this call. No settings
        // at all and a missing key both give nullopt.
        auto s = settings();
        const plist::Value* v = s ? s->find(key) : nullptr;
        return v ? std::optional<plist::Value>(*v) : std::nullopt;
    }
    using E2ETest::analytics;
    using E2ETest::framesUntilPong;
    using E2ETest::screenSaver;
    using E2ETest::x11;
    using E2ETest::window;
};

TEST_P(TextCommandsE2ETest, Command)
{
    const CommandCase& c = GetParam();
    start({.x11 = true, .sessionBus = true});
    auto connected = connectDesktop();
    ASSERT_TRUE(connected);
    desktop = connected.get();
    // The wait screen has to be seen first: a window that is still black would otherwise pass
    // displayShown() before any command had been handled.
    ASSERT_TRUE(waitScreenShown(kStartTimeout)) << "no wait screen at start";
    // Rows that look for a box need this too: the wait screen has light pixels of its own, so
    // boxInMiddle() tells something only on the black display.
    if (c.streamFirst) {
        startStream(*desktop);
        ASSERT_TRUE(displayShown()) << "the wait screen did not go for startStream";
    }
    // Nothing is waited for between commands. A check that reads the settings or the log straight
    // away must ask for a pong first.
    for (const auto& command : c.commands)
        desktop->sendText(command);
    c.check(*this, *desktop);
}

// Each name becomes part of a test's name, so it must be unique and made of letters, digits and
// underscores.
const CommandCase kCases[] = {
    {"startStream_dismissesTheWaitScreenAndTakesPictures", false, {"startStream"},
     [](TextCommandsE2ETest& t, TestDesktop&) {
         EXPECT_TRUE(t.displayShown());
         auto codec = t.codecEventOfAJpeg();
         ASSERT_TRUE(codec);
         EXPECT_EQ((*codec)["action"], "JPEG[0]_1024x768");
         EXPECT_EQ((*codec)["value"], "901");
     }},
    {"startStream_withAModeWorksAlike", false, {"startStream:7"},
     [](TextCommandsE2ETest& t, TestDesktop&) {
         EXPECT_TRUE(t.displayShown());
         EXPECT_TRUE(t.codecEventOfAJpeg());
     }},
    {"size_setsThePictureSize", false, {"size:1920x1080", "startStream"},
     [](TextCommandsE2ETest& t, TestDesktop&) {
         auto codec = t.codecEventOfAJpeg();
         ASSERT_TRUE(codec);
         EXPECT_EQ((*codec)["action"], "JPEG[0]_1920x1080");
     }},
    {"size_withACapitalXIsIgnored", false, {"size:1920X1080", "startStream"},
     [](TextCommandsE2ETest& t, TestDesktop&) {
         auto codec = t.codecEventOfAJpeg();
         ASSERT_TRUE(codec);
         // The size falls back to the 1024x768 that a stream has without any "size:", as in the
         // first row.
         EXPECT_EQ((*codec)["action"], "JPEG[0]_1024x768");
     }},
    {"stopStream_dropsLaterPictures", true, {"stopStream"},
     [](TextCommandsE2ETest& t, TestDesktop&) { EXPECT_FALSE(t.codecEventOfAJpeg()); }},
    {"waitASec_showsTheSpinnerAndStopsPictures", true, {"waitASec"},
     [](TextCommandsE2ETest& t, TestDesktop&) {
         EXPECT_TRUE(t.boxAppears());
         EXPECT_FALSE(t.codecEventOfAJpeg());
     }},
    {"waitASec_withTrailingTextMatchesNothing", true, {"waitASec "},
     [](TextCommandsE2ETest& t, TestDesktop&) {
         EXPECT_TRUE(t.noBoxAppears());
         // A picture still being taken shows that the stream was left running, not merely that no
         // spinner came.
         EXPECT_TRUE(t.codecEventOfAJpeg());
     }},
    {"sizeIndex_isStored", false, {"sizeIndex:3"},
     [](TextCommandsE2ETest& t, TestDesktop&) {
         t.framesUntilPong(*t.desktop);
         auto v = t.setting("sizeIndex");
         ASSERT_TRUE(v);
         EXPECT_EQ(v->asInt64(), 3);
     }},
    {"sizeIndex_minusOneLeavesTheSettingsAlone", false, {"sizeIndex:-1"},
     [](TextCommandsE2ETest& t, TestDesktop&) {
         t.framesUntilPong(*t.desktop);
         // The key is absent, not stored as -1. The pong before it matters: read too early, the
         // key would be missing in any case.
         EXPECT_FALSE(t.setting("sizeIndex"));
     }},
    {"appWillTerminate_bringsTheWaitScreenBackAndStopsEvents", true, {"appWillTerminate"},
     [](TextCommandsE2ETest& t, TestDesktop& d) {
         // Waiting for the screen also makes sure that the command has taken effect before the
         // click; an earlier click could still be sent as a tap.
         EXPECT_TRUE(t.waitScreenShown());
         t.x11().click(t.window(), 100, 100);
         EXPECT_FALSE(d.waitForEvent("SingleTap", kQuiet));
     }},
    {"screenOff_bringsTheWaitScreenWhileStreamingGoesOn", true, {"screenOff"},
     [](TextCommandsE2ETest& t, TestDesktop&) {
         EXPECT_TRUE(t.waitScreenShown());
         EXPECT_TRUE(t.codecEventOfAJpeg());
     }},
    {"screenOn_dismissesTheWaitScreen", true, {"screenOff"},
     [](TextCommandsE2ETest& t, TestDesktop& d) {
         // The display was black before "screenOff" as well, so without this step displayShown()
         // could pass on the old picture before either command was handled.
         ASSERT_TRUE(t.waitScreenShown());
         d.sendText("screenOn");
         EXPECT_TRUE(t.displayShown());
     }},
    {"screenOn_withTrailingTextMatchesNothing", true, {"screenOff"},
     [](TextCommandsE2ETest& t, TestDesktop& d) {
         ASSERT_TRUE(t.waitScreenShown());
         d.sendText("screenOn ");
         t.framesUntilPong(d);
         // This returns at the first match, so it proves only that the wait screen is there now.
         // The next line watches the whole quiet time for it to go.
         EXPECT_TRUE(t.waitScreenShown(kQuiet));
         EXPECT_FALSE(t.displayShown(kQuiet));
     }},
    {"FPS_showsTheRate", true, {"FPS:30"},
     [](TextCommandsE2ETest& t, TestDesktop&) { EXPECT_TRUE(t.boxAppears()); }},
    {"fps_setsTheRateWithoutAMessage", true, {"fps:30"},
     [](TextCommandsE2ETest& t, TestDesktop&) { EXPECT_TRUE(t.noBoxAppears()); }},
    {"Version_storesTheDesktopAndReportsIt", false, {"Version:2.1 os:14.2 hw:MacBookPro18,1 protocol:1.0.5 h264:1"},
     [](TextCommandsE2ETest& t, TestDesktop&) {
         t.framesUntilPong(*t.desktop);
         auto s = t.setting("desktopAppVersion");
         ASSERT_TRUE(s);
         EXPECT_EQ(s->asString(), "2.1");
         EXPECT_EQ(t.setting("desktopOSVersion").value_or(plist::Value()).asString(), "14.2");
         EXPECT_EQ(t.setting("desktopHardware").value_or(plist::Value()).asString(), "MacBookPro18,1");
         auto events = t.analytics().events("device");
         // Picked out by its value, since other "device" events may stand in the log beside it.
         auto it = std::find_if(events.begin(), events.end(), [](Hit& h) { return h["value"] == "1001"; });
         ASSERT_NE(it, events.end());
         EXPECT_EQ((*it)["action"], "2.1");
         const std::string& label = (*it)["label"];
         EXPECT_TRUE(label.ends_with("-MacBookPro18,1 (14.2, H264:YES)")) << label;
     }},
    {"Version_withTwoTokensKeepsTheRest", false,
     {"Version:2.1 os:14.2 hw:MacBookPro18,1 protocol:1.0.5 h264:1", "Version:2.2 os:15.0"},
     [](TextCommandsE2ETest& t, TestDesktop&) {
         t.framesUntilPong(*t.desktop);
         EXPECT_EQ(t.setting("desktopAppVersion").value_or(plist::Value()).asString(), "2.2");
         EXPECT_EQ(t.setting("desktopHardware").value_or(plist::Value()).asString(), "MacBookPro18,1");
         // The log is in order of writing, so the last event belongs to the second command. Its
         // label has the new 15.0, the hardware kept from the first command, and "?" because no
         // h264 token came this time.
         auto events = t.analytics().events("device");
         ASSERT_FALSE(events.empty());
         EXPECT_TRUE(events.back()["label"].ends_with("-MacBookPro18,1 (15.0, H264:?)")) << events.back()["label"];
     }},
    {"forceUpdate_showsAnAlert", true, {"forceUpdate:3.0"},
     [](TextCommandsE2ETest& t, TestDesktop&) { EXPECT_TRUE(t.boxAppears()); }},
    {"alertUpdate_showsAnAlert", true, {"alertUpdate:3.0"},
     [](TextCommandsE2ETest& t, TestDesktop&) { EXPECT_TRUE(t.boxAppears()); }},
    {"videoSource_otherThanZeroKeepsRotationsQuiet", true, {"videoSource:1"},
     [](TextCommandsE2ETest& t, TestDesktop& d) {
         // The new source must be in force before the window turns, or the resize could still be
         // reported under the old one.
         t.framesUntilPong(d);
         t.x11().resize(t.window(), 768, 1024);
         EXPECT_FALSE(d.waitForEvent("DeviceResize", kQuiet));
     }},
    {"error_oneShowsTryAgain", true, {"error:1"},
     [](TextCommandsE2ETest& t, TestDesktop&) { EXPECT_TRUE(t.boxAppears()); }},
    {"error_otherCodesDoNothing", true, {"error:2"},
     [](TextCommandsE2ETest& t, TestDesktop&) { EXPECT_TRUE(t.noBoxAppears()); }},
    {"preventSleep_takesTheIdleTimerOver", true, {},
     [](TextCommandsE2ETest& t, TestDesktop& d) {
         // The display screen on screen keeps the session awake.
         EXPECT_TRUE(t.screenSaver().waitFor([](auto& calls) { return !calls.empty() && calls.back() == "Inhibit"; },
                                             kTimeout));
         d.sendText("preventSleep:0");
         EXPECT_TRUE(t.screenSaver().waitFor(
             [](auto& calls) { return !calls.empty() && calls.back() == "UnInhibit"; }, kTimeout));
         // From now on the screens' appearance leaves it alone.
         d.sendText("screenOff");
         // Both screens are waited for in turn, so that each has really appeared and had its
         // chance to inhibit again before the count is read.
         ASSERT_TRUE(t.waitScreenShown());
         d.sendText("screenOn");
         ASSERT_TRUE(t.displayShown());
         t.framesUntilPong(d);
         EXPECT_EQ(t.screenSaver().inhibitCount(), 0);
         d.sendText("preventSleep:1");
         EXPECT_TRUE(t.screenSaver().waitFor([](auto& calls) { return !calls.empty() && calls.back() == "Inhibit"; },
                                             kTimeout));
     }},
    {"alert_showsANotice", true, {"alert:Hello from the desktop"},
     [](TextCommandsE2ETest& t, TestDesktop&) { EXPECT_TRUE(t.boxAppears()); }},
    {"toast_showsAMessage", true, {"toast:Hello"},
     [](TextCommandsE2ETest& t, TestDesktop&) { EXPECT_TRUE(t.boxAppears()); }},
    {"hud_showsAMessage", true, {"hud:Hello"},
     [](TextCommandsE2ETest& t, TestDesktop&) { EXPECT_TRUE(t.boxAppears()); }},
    {"notice_showsOnceAndIsRemembered", true, {"notice[5]:Hello\\nthere"},
     [](TextCommandsE2ETest& t, TestDesktop&) {
         // The visible box stands in for a pong here: the notice has been handled by then, and its
         // number 5 is looked up in the settings.
         EXPECT_TRUE(t.boxAppears());
         auto id = t.setting("lastNoticeId");
         ASSERT_TRUE(id);
         EXPECT_EQ(id->asInt64(), 5);
     }},
    {"notice_notNewerThanTheLastIsNotShown", true, {"notice[0]:Hello"},
     [](TextCommandsE2ETest& t, TestDesktop&) { EXPECT_TRUE(t.noBoxAppears()); }},
    {"unknownCommandsAreIgnored", true, {"nonsense", "SCREENOFF", ""},
     [](TextCommandsE2ETest& t, TestDesktop&) {
         // This asks for the pong first, so the display is looked at after all three texts were
         // handled. "SCREENOFF" among them shows that case matters.
         EXPECT_TRUE(t.noBoxAppears());
         EXPECT_TRUE(t.displayShown(kQuiet));
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, TextCommandsE2ETest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vell::e2e
