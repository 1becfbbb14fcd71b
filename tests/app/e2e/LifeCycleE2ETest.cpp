// The application's life as the desktop hears of it: rotation, foreground,
// background, the session's lock, and the end of the process.

#include "tests/app/e2e/support/E2ETest.h"
#include "tests/app/e2e/support/Pictures.h"

#include <sys/wait.h>

#include <csignal>

namespace vell::e2e {
namespace {

using namespace std::chrono_literals;

class LifeCycleE2ETest : public E2ETest {
protected:
    void streaming(SessionOptions options)
    {
        start(options);
        desktop = connectDesktop();
        ASSERT_TRUE(desktop);
        startStream(*desktop);
        framesUntilPong(*desktop);
    }
    // The event, then the device closing the link.
    void expectEventThenClose(const char* name)
    {
        auto e = desktop->waitForEvent(name, kTimeout);
        EXPECT_TRUE(e) << "no " << name << " before the close";
        EXPECT_TRUE(desktop->waitForClose(kTimeout)) << "the device kept the link open after " << name;
    }
    void expectCleanExit()
    {
        expectExit();
        auto status = app().waitExit(kTimeout);
        ASSERT_TRUE(status) << "the application did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describeStatus(*status);
        auto terminate = analytics().waitForEvent(
            [](const Hit& h) { return h.at("category") == "uiAction" && h.count("value") && h.at("value") == "2000"; },
            kTimeout);
        ASSERT_TRUE(terminate) << "no termination usage event";
        EXPECT_EQ((*terminate)["action"], "Terminate");
        EXPECT_EQ((*terminate)["label"], "Terminate");
    }

    std::unique_ptr<TestDesktop> desktop;
};

TEST_F(LifeCycleE2ETest, RotationDuringAStreamIsReportedAsDeviceResize)
{
    streaming({.x11 = true});
    x11().resize(window(), 768, 1024);
    auto resize = desktop->waitForEvent("DeviceResize", kTimeout);
    ASSERT_TRUE(resize);
    ASSERT_TRUE(resize->find("width") && resize->find("width")->isReal());
    EXPECT_EQ(number(*resize, "width"), 768.0);
    EXPECT_EQ(number(*resize, "height"), 1024.0);
    EXPECT_FALSE(desktop->waitForEvent("DeviceResize", 1500ms)) << "one rotation, reported twice";
    // The stream waits for the desktop's new one: pictures are not taken until the next "startStream".
    desktop->sendJpegPicture(jpegPicture(320, 240));
    framesUntilPong(*desktop);
    EXPECT_TRUE(analytics().events("codec").empty()) << "a picture was taken during the rotation's wait";
    desktop->sendText("startStream");
    desktop->sendJpegPicture(jpegPicture(320, 240));
    framesUntilPong(*desktop);
    EXPECT_EQ(analytics().events("codec").size(), 1u);

    // The next desktop hears of the new size in the device information.
    desktop->close();
    std::optional<plist::Value> info;
    auto next = connectDesktop(&info);
    ASSERT_TRUE(next && info);
    const plist::Value* size = info->find("viewSize");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->find("Width")->asReal(), 768.0);
    EXPECT_EQ(size->find("Height")->asReal(), 1024.0);
}

TEST_F(LifeCycleE2ETest, RotationWithoutAStreamIsNotReportedButRemembered)
{
    start({.x11 = true});
    desktop = connectDesktop();
    ASSERT_TRUE(desktop);
    x11().resize(window(), 1280, 800);
    EXPECT_FALSE(desktop->waitForEvent("DeviceResize", 1500ms));
    desktop->close();
    // Once the window has settled at the new size, the device information says so.
    std::optional<plist::Value> info;
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto next = connectDesktop(&info);
        ASSERT_TRUE(next && info);
        if (info->find("viewSize")->find("Width")->asReal() == 1280.0)
            break;
    }
    EXPECT_EQ(info->find("viewSize")->find("Width")->asReal(), 1280.0);
    EXPECT_EQ(info->find("viewSize")->find("Height")->asReal(), 800.0);
}

TEST_F(LifeCycleE2ETest, BecomingActiveAgainSaysForeground)
{
    streaming({.x11 = true});
    x11().unfocus();
    // The user stays in another window for a moment: Qt counts a focus that comes back at once as never lost.
    std::this_thread::sleep_for(1s);
    x11().focus(window());
    EXPECT_TRUE(desktop->waitForEvent("DeviceForeground", kTimeout));
    EXPECT_TRUE(desktop->connected());
}

TEST_F(LifeCycleE2ETest, MinimisingSaysBackgroundClosesAndRestoringListensAgain)
{
    streaming({.x11 = true});
    x11().setIconic(window(), true);
    expectEventThenClose("DeviceBackground");
    x11().setIconic(window(), false);
    x11().focus(window());
    std::optional<plist::Value> info;
    auto next = reconnectDesktop(&info);
    EXPECT_TRUE(next && info) << "no listening after the return to the foreground";
}

TEST_F(LifeCycleE2ETest, SessionLockSaysLockedAndCloses)
{
    streaming({.x11 = true, .sessionBus = true});
    screenSaver().setActive(true);
    expectEventThenClose("DeviceLocked");
}

// Unlocking brings the device back as the user left it: the next desktop is served.
TEST_F(LifeCycleE2ETest, AfterUnlockTheNextDesktopIsServed)
{
    streaming({.x11 = true, .sessionBus = true});
    screenSaver().setActive(true);
    expectEventThenClose("DeviceLocked");
    screenSaver().setActive(false);
    std::optional<plist::Value> info;
    auto next = reconnectDesktop(&info);
    EXPECT_TRUE(next && info) << "no listening after the session was unlocked";
}

TEST_F(LifeCycleE2ETest, LockWithoutAStreamSendsNothingButCloses)
{
    start({.sessionBus = true});
    desktop = connectDesktop();
    ASSERT_TRUE(desktop);
    screenSaver().setActive(true);
    EXPECT_TRUE(desktop->waitForClose(kTimeout));
    EXPECT_FALSE(desktop->nextFrame(0ms)) << "an event went out while no stream was current";
}

struct EndCase {
    const char* name;
    int signal;  // 0: the window is closed
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TerminateE2ETest : public LifeCycleE2ETest, public ::testing::WithParamInterface<EndCase> {};

// However the application is ended, "DeviceTerminate" leaves before the close.
TEST_P(TerminateE2ETest, TerminateEventLeavesBeforeTheClose)
{
    const EndCase& c = GetParam();
    streaming({.x11 = c.signal == 0});
    if (c.signal)
        app().signal(c.signal);
    else
        x11().requestClose(window());
    expectEventThenClose("DeviceTerminate");
    expectCleanExit();
}

const EndCase kEnds[] = {{"sigterm", SIGTERM}, {"sigint", SIGINT}, {"windowClosed", 0}};
INSTANTIATE_TEST_SUITE_P(Ends, TerminateE2ETest, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(LifeCycleE2ETest, TerminateWithoutAStreamSendsNoEvent)
{
    start();
    desktop = connectDesktop();
    ASSERT_TRUE(desktop);
    app().signal(SIGTERM);
    EXPECT_TRUE(desktop->waitForClose(kTimeout));
    // Nothing but what came before: no frame arrived after the device information.
    EXPECT_FALSE(desktop->nextFrame(0ms));
    expectCleanExit();
}

TEST_F(LifeCycleE2ETest, TerminateAfterAppWillTerminateSendsNoEvent)
{
    streaming({});
    desktop->sendText("appWillTerminate");
    framesUntilPong(*desktop);
    app().signal(SIGTERM);
    EXPECT_TRUE(desktop->waitForClose(kTimeout));
    EXPECT_FALSE(desktop->nextFrame(0ms));
    expectCleanExit();
}

} // namespace
} // namespace vell::e2e
