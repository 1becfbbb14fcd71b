// The display screen in this process, driven by a desktop over loopback TCP.

#include "tests/app/DisplayScreenFixture.h"

#include "app/VLDisplayView.h"
#include "app/VLWaitViewController.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/components/ProgressHUD.h"
#include "platform/foundation/DarwinNotificationCenter.h"
#include "platform/ui/KeyCommand.h"
#include "desktop/CursorImage.h"
#include "desktop/TestPattern.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"

#include <condition_variable>
#include <mutex>

using namespace vell::testing;

// Drives the display screen from a test desktop over a loopback socket and checks both sides: the
// frames that come back and the view controller's own state. A test connects, sends commands that
// return once a later ping is answered, and then looks at the result. Work that finishes later,
// such as the end of an overlay, has to be awaited with pump, because the main queue runs nowhere
// else. startStream makes the USB channel current and takes the wait screen away, so it comes
// before checks on events, overlays or pictures. Received frames pile up in the fixture, which
// makes event counts running totals.
TEST_F(DisplayScreenTest, RotationDuringAStreamSaysDeviceResizeAndRelaysTheViews)
{
    connectDesktop(desktop);
    command(desktop, "startStream");
    // Both the wait screen and its overlay must be gone first; otherwise isWaitUI below could be
    // left over from the start instead of caused by the resize.
    ASSERT_TRUE(pump([&] { return vc->waitVC() == nullptr && !vc->isOverlayEndPending(); }));
    delegate->window()->resizeTo({768, 1000});
    auto resize = waitForEvent(desktop, "DeviceResize");
    ASSERT_TRUE(resize);
    EXPECT_EQ(resize->find("width")->asReal(), 768);
    EXPECT_EQ(resize->find("height")->asReal(), 1000);
    // Lays the views out by hand before their frames are read, as the window has no host here.
    delegate->window()->layoutTree();
    auto frameOf = [](const ui::View& v) { return v.frame(); };
    EXPECT_EQ(frameOf(*vc->view()).size.width, 768);
    EXPECT_EQ(frameOf(*vc->scrollView()).size.width, 768);
    EXPECT_EQ(frameOf(*vc->displayView()).size.width, 768);
    EXPECT_EQ(vc->displayLayer()->frame().size.width, 768);
    EXPECT_EQ(vc->displayLayer()->frame().size.height, 1000);
    // A resize ends the stream on the device's side and puts the overlay up; pictures need another
    // startStream from the desktop.
    EXPECT_TRUE(vc->isWaitUI());
    EXPECT_FALSE(vc->bStreaming());
}

// The order matters as much as the content: the information must be the front frame, so nothing
// may be sent to a new desktop ahead of it.
TEST_F(DisplayScreenTest, DeviceInformationComesFirstWithEveryKey)
{
    connectDesktop(desktop);
    const auto& frames = framesOf(desktop);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().type, 100u);
    EXPECT_EQ(frames.front().tag, 0u);
    auto info = TestDesktop::decodeEvent(frames.front());
    ASSERT_TRUE(info);
    for (const char* key : {"eventName", "hardwareString", "softwareString", "softwareVersion", "protocolVersion",
                            "name", "systemName", "systemVersion", "viewSize", "sizeIndex", "screenScale",
                            "enableAirMode"})
        EXPECT_TRUE(info->find(key)) << key;
    EXPECT_EQ(info->find("eventName")->asString(), "PeerDeviceInfo");
    EXPECT_EQ(info->find("protocolVersion")->asString(), "1.0.5");
    // The size comes from the fixture's screen override of 1024 by 768, not from the machine that
    // runs the test.
    EXPECT_EQ(info->find("viewSize")->find("Width")->asReal(), 1024);
    EXPECT_EQ(info->find("viewSize")->find("Height")->asReal(), 768);
    EXPECT_TRUE(info->find("sizeIndex")->isInteger());
    EXPECT_FALSE(info->find("enableAirMode")->asBool());
    // A ping is answered with its tag before any stream.
    desktop.sendPing(7);
    ASSERT_TRUE(pump([&] {
        // Tag 7 can't be confused with a roundTrip, whose tags start at 1001. The answer carries
        // the tag alone, with an empty payload.
        for (const auto& f : framesOf(desktop))
            if (f.type == 103 && f.tag == 7 && f.payload.empty())
                return true;
        return false;
    }));
}

// The current channel decides whether an event leaves: none before startStream, USB from then on,
// and none again after appWillTerminate. stopStream does not touch it.
TEST_F(DisplayScreenTest, EventsFlowOnlyWhileAStreamIsCurrent)
{
    connectDesktop(desktop);
    auto tap = [&] {
        ui::TapGestureRecognizer dummy;
        vc->sendEvent(plist::Value::dictionary({{"eventName", "SingleTap"}, {"x", 0.5}, {"y", 0.5}}),
                      VLFrameTypeEvent, VLChannelCurrent);
    };
    tap();
    // An event that had been sent would arrive ahead of this pong on the same connection, so after
    // the round trip its absence is certain without waiting out a timeout.
    roundTrip(desktop);
    EXPECT_TRUE(eventsNamed(desktop, "SingleTap").empty()) << "before startStream";
    command(desktop, "startStream");
    EXPECT_EQ(vc->currentChannel(), VLChannelUSB);
    tap();
    EXPECT_TRUE(waitForEvent(desktop, "SingleTap", 1));
    command(desktop, "stopStream");  // pictures stop, events go on
    tap();
    // The count is 2 because the frames of the first tap are still stored; asking for 1 would be
    // satisfied by the old event.
    EXPECT_TRUE(waitForEvent(desktop, "SingleTap", 2));
    command(desktop, "appWillTerminate");
    EXPECT_EQ(vc->currentChannel(), VLChannelNone);
    tap();
    roundTrip(desktop);
    EXPECT_EQ(eventsNamed(desktop, "SingleTap").size(), 2u);
    EXPECT_TRUE(pump([&] { return vc->waitVC() != nullptr; })) << "the wait screen comes back";
}

// Stream state belongs to the view controller rather than to a connection, so a second desktop
// takes over a running stream without sending startStream itself.
TEST_F(DisplayScreenTest, ANewDesktopReplacesTheOldOneAndKeepsItsStream)
{
    connectDesktop(desktop);
    command(desktop, "startStream");
    TestDesktop second;
    connectDesktop(second);  // gets the device information although the flag was already up
    // The old connection is cancelled: what it still sends is refused, and its end is no news.
    desktop.sendPing(55);
    desktop.sendText("stopStream");
    // The answer shows that the new desktop is the one being served while the old one still has
    // its socket open.
    roundTrip(second);
    desktop.close();
    // Gives the old connection's end time to be handled; checking at once could pass before the
    // close was noticed.
    pumpFor(std::chrono::milliseconds(100));
    for (const auto& f : framesOf(desktop))
        EXPECT_FALSE(f.type == 103 && f.tag == 55) << "a replaced desktop's ping is not answered";
    EXPECT_TRUE(vc->bStreaming());
    EXPECT_TRUE(vc->bUSBConnected());
    EXPECT_EQ(vc->currentChannel(), VLChannelUSB) << "the replaced channel's end changes nothing";
    vc->sendEvent(plist::Value::dictionary({{"eventName", "SingleTap"}, {"x", 0.0}, {"y", 0.0}}), VLFrameTypeEvent,
                  VLChannelCurrent);
    EXPECT_TRUE(waitForEvent(second, "SingleTap"));

    // Its own end brings the wait screen back; the next desktop is taken without a restart.
    second.close();
    // Both conditions are awaited, since the third desktop should find neither a connection nor a
    // current channel left from the second.
    ASSERT_TRUE(pump([&] { return !vc->bUSBConnected() && vc->currentChannel() == VLChannelNone; }));
    TestDesktop third;
    connectDesktop(third);
    command(third, "startStream");
    EXPECT_EQ(vc->currentChannel(), VLChannelUSB);
}

// Relative points are fractions of the picture, not of the view, so the bars left by aspect fit
// lie outside 0 to 1. For 1920x1080 in 1024x768 the picture is 576 high with a bar of 96 above it:
// a tap at y 50 gives (50 - 96) / 576, about -0.0799. For 1280x1024 it is 960 wide with bars of
// 32, and x 0 gives -32 / 960.
TEST_F(DisplayScreenTest, TouchMappingFollowsTheAspectFitPictureZoomAndScroll)
{
    struct Case {
        int w, h;
        ui::Point tap, expected;
    } cases[] = {
        {1920, 1080, {512, 96}, {0.5, 0.0}},
        {1920, 1080, {512, 50}, {0.5, -0.0798611111}},
        {1920, 1080, {1024, 672}, {1.0, 1.0}},
        {1280, 1024, {32, 0}, {0.0, 0.0}},
        {1280, 1024, {0, 0}, {-0.0333333333, 0.0}},
        {1440, 1080, {512, 384}, {0.5, 0.5}},  // equal aspects
    };
    for (const auto& c : cases) {
        // Calls the text handler directly, so the size is in force on the next line and no desktop
        // has to connect.
        vc->handleTextProtocol("size:" + std::to_string(c.w) + "x" + std::to_string(c.h), VLChannelUSB);
        const ui::Point p = vc->getRelativePoint(c.tap);
        EXPECT_NEAR(p.x, c.expected.x, 1e-6) << c.w << "x" << c.h;
        EXPECT_NEAR(p.y, c.expected.y, 1e-6) << c.w << "x" << c.h;
        // The two mappings must be inverses, also for points in the bars; neither may clamp its
        // result to the picture.
        const ui::Point back = vc->getScreenPoint(p);
        EXPECT_NEAR(back.x, c.tap.x, 1e-6);
        EXPECT_NEAR(back.y, c.tap.y, 1e-6);
    }
    vc->handleTextProtocol("size:1920x1080", VLChannelUSB);
    EXPECT_NEAR(vc->getScreenPoint({0, 0}).y, 96, 1e-9);

    // Zoom 2 scrolled by (512, 384): the root view's origin is a quarter across, a sixth down.
    vc->scrollView()->setZoomScale(2.0);
    vc->scrollView()->setContentOffset({512, 384});
    // At zoom 2 the view is 2048 by 1536, and the picture fills 2048 by 1152 of it below a bar of
    // 192. The origin then maps to 512 / 2048 = 0.25 and (384 - 192) / 1152 = 1/6.
    ASSERT_EQ(vc->displayView()->frame().size.width, 2048);
    const ui::Point zoomed = vc->getRelativePoint({0, 0});
    EXPECT_NEAR(zoomed.x, 0.25, 1e-9);
    EXPECT_NEAR(zoomed.y, 1.0 / 6, 1e-9);

    // No size announced (or none that is a size): the plain mapping.
    vc->scrollView()->setZoomScale(1.0);
    vc->scrollView()->setContentOffset({0, 0});
    vc->handleTextProtocol("size:0x-5", VLChannelUSB);
    // A size that is not positive is stored as 0 by 0, which also drops the earlier 1920x1080; the
    // bars vanish and the middle of the view becomes 0.5, 0.5.
    EXPECT_EQ(vc->remoteWidth(), 0);
    EXPECT_EQ(vc->remoteHeight(), 0);
    const ui::Point plain = vc->getRelativePoint({512, 384});
    EXPECT_DOUBLE_EQ(plain.x, 0.5);
    EXPECT_DOUBLE_EQ(plain.y, 0.5);
}

namespace {

// What the wait overlay's pause was asked for, and a gate that holds it.
struct RecordedPauses {
    // Guards durations and hold: the pause runs off the main thread, which goes on pumping while a
    // pause is held.
    std::mutex mutex;
    std::condition_variable released;
    std::vector<std::uint32_t> durations;
    // While true, a pause that has begun does not return, and so the end of the overlay stays
    // pending.
    bool hold = false;
    // The installed function keeps a pointer to this object, so another pause must be set before
    // the object goes out of scope. The duration is noted before the wait, which lets taken()
    // report a pause that is still being held.
    void install()
    {
        VLViewController::setPauseForTesting([this](std::uint32_t us) {
            std::unique_lock lock(mutex);
            durations.push_back(us);
            released.wait(lock, [this] { return !hold; });
        });
    }
    // Returns a copy made under the lock, so that a test can compare it while another pause may be
    // adding to the list.
    std::vector<std::uint32_t> taken()
    {
        std::lock_guard lock(mutex);
        return durations;
    }
    // Clears the flag under the lock and notifies after letting go of it, so a woken pause can
    // take the mutex at once and find the gate open.
    void release()
    {
        {
            std::lock_guard lock(mutex);
            hold = false;
        }
        released.notify_all();
    }
};

} // namespace

// The pause is set by what was on display: none if the wait screen was still held, 1'000'000 for
// an ordinary wait and 2'000'000 for the long one after a rotation.
TEST_F(DisplayScreenTest, WaitOverlayPausesOnlyWithoutAWaitScreenAndLongerAfterARotation)
{
    RecordedPauses pauses;
    pauses.install();
    connectDesktop(desktop);
    command(desktop, "startStream");  // the wait screen is still held: no pause
    ASSERT_TRUE(pump([&] { return !vc->waitVC() && !vc->isOverlayEndPending(); }));
    EXPECT_TRUE(pauses.taken().empty());

    command(desktop, "waitASec");
    EXPECT_TRUE(vc->isWaitUI());
    EXPECT_FALSE(vc->isWaitLong());
    EXPECT_FALSE(vc->bStreaming());
    EXPECT_TRUE(vc->cursorView()->isHidden());
    ASSERT_TRUE(pump([&] { return vc->HUD()->isVisible(); })) << "the spinner shows a turn later";
    command(desktop, "startStream");
    // isOverlayEndPending is awaited because startStream only begins the overlay's end; the pause
    // and the removal come after the command has been answered.
    ASSERT_TRUE(pump([&] { return !vc->isOverlayEndPending(); }));
    EXPECT_FALSE(vc->isWaitUI());
    EXPECT_FALSE(vc->HUD()->isVisible());

    delegate->window()->resizeTo({768, 1024});  // a rotation during the stream: a long wait
    EXPECT_TRUE(vc->isWaitLong());
    command(desktop, "waitASec");  // ignored while a long wait is up
    command(desktop, "startStream");
    ASSERT_TRUE(pump([&] { return !vc->isOverlayEndPending(); }));
    EXPECT_FALSE(vc->isWaitLong());
    // Comparing the whole list also rules out a pause from the first startStream, and the final
    // value shows that the ignored waitASec did not turn the long wait into a short one.
    EXPECT_EQ(pauses.taken(), (std::vector<std::uint32_t>{1'000'000, 2'000'000}));
    // Replaces the function that points at `pauses` before that local is destroyed.
    VLViewController::setPauseForTesting([](std::uint32_t) {});
}

// A message that finds the wait HUD up asks the overlay to end and then retries until the HUD is
// gone. Holding the pause stretches that gap, so that several retries fall into it.
TEST_F(DisplayScreenTest, AMessageWaitsForTheWaitHUDAndEndsTheOverlayOnce)
{
    RecordedPauses pauses;
    pauses.install();
    connectDesktop(desktop);
    command(desktop, "startStream");
    ASSERT_TRUE(pump([&] { return !vc->waitVC() && !vc->isOverlayEndPending(); }));
    command(desktop, "waitASec");
    ASSERT_TRUE(pump([&] { return vc->HUD()->isVisible(); }));

    {
        // The lock is needed even here, as a pause on another thread reads the flag. It has to be
        // set before the message is sent, since the message itself starts the pause.
        std::lock_guard lock(pauses.mutex);
        pauses.hold = true;  // the overlay's end waits until released
    }
    // command returns although the pause is held, which shows that the pause does not block the
    // main queue.
    command(desktop, "hud:hello");
    auto messages = [&] {
        std::vector<std::shared_ptr<components::ProgressHUD>> found;
        // Message HUDs and the wait HUD are of one type and may share a parent, so the wait HUD is
        // told apart by identity.
        for (const auto& v : vc->view()->subviews())
            if (auto hud = std::dynamic_pointer_cast<components::ProgressHUD>(v); hud && hud != vc->HUD())
                found.push_back(hud);
        return found;
    };
    pumpFor(std::chrono::milliseconds(350));  // several retries find the wait HUD still up
    EXPECT_TRUE(messages().empty()) << "never over the wait HUD";
    pauses.release();
    ASSERT_TRUE(pump([&] { return !messages().empty(); }));
    EXPECT_EQ(messages().front()->textLabel()->text(), "hello");
    EXPECT_TRUE(messages().front()->isSquare());
    EXPECT_FALSE(messages().front()->indicatorView());
    // One entry stands for one end of the overlay, however often the message was retried in the
    // 350 ms.
    EXPECT_EQ(pauses.taken().size(), 1u) << "the retries do not end the overlay again";
    VLViewController::setPauseForTesting([](std::uint32_t) {});
}

// The desktop must learn why the link goes away, so the event has to be written out before the
// channel is closed. A close that came first would lose it, and waitForEvent would time out.
TEST_F(DisplayScreenTest, LifeCycleEventsLeaveBeforeTheChannelsClose)
{
    struct Case {
        const char* event;
        std::function<void()> happen;
    } cases[] = {
        {"DeviceBackground", [this] {
             delegate->applicationDidEnterBackground(ui::Application::sharedApplication());
         }},
        {"DeviceLocked", [] {
             foundation::DarwinNotificationCenter::center().postNotification("com.apple.springboard.lockcomplete");
         }},
        {"DeviceTerminate", [this] {
             delegate->applicationWillTerminate(ui::Application::sharedApplication());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        // A desktop of its own for each pass, as the event under test ends the connection.
        TestDesktop d;
        connectDesktop(d);
        command(d, "startStream");
        // The lock state notification is observed and ignored.
        foundation::DarwinNotificationCenter::center().postNotification("com.apple.springboard.lockstate");
        // The link still answers after the lock state notification, so the close that follows is
        // due to the event under test.
        roundTrip(d);
        c.happen();
        EXPECT_TRUE(waitForEvent(d, c.event));
        pump([&] { return !vc->bUSBConnected(); });
        EXPECT_TRUE(d.waitForClose(std::chrono::seconds(5)));
        EXPECT_EQ(vc->currentChannel(), VLChannelNone);
        // Coming back listens again.
        delegate->applicationWillEnterForeground(ui::Application::sharedApplication());
        delegate->applicationDidBecomeActive(ui::Application::sharedApplication());
        if (std::string(c.event) == "DeviceTerminate")
            delegate->registerForDeviceLockNotification();
        // Stops here if the screen is not listening again, since the next pass could not connect.
        ASSERT_TRUE(pump([&] { return vc->isListening(); }));
    }
    // The log is compared as raw text, so the order of the JSON fields counts as well as their
    // values.
    EXPECT_NE(analyticsLog().find(R"("category":"uiAction","action":"Terminate","label":"Terminate","value":2000)"),
              std::string::npos);
}

// A key press is taken only when the connected desktop has announced a high enough protocol
// version; otherwise pressKey returns false and nothing is sent.
TEST_F(DisplayScreenTest, KeysReachADesktopOfProtocolOneDotZeroDotFiveWithTheirModifiers)
{
    connectDesktop(desktop);
    command(desktop, "startStream");
    ASSERT_TRUE(pump([&] { return !vc->waitVC(); }));
    auto& window = *delegate->window();
    EXPECT_FALSE(window.pressKey("a", ui::KeyModifierShift)) << "no desktop version yet";
    command(desktop, "Version:1.0 os:x hw:y protocol:1.0.4 h264:1");
    EXPECT_FALSE(window.pressKey("a", ui::KeyModifierShift));
    // Version parts have to be compared as numbers: 12 is above 5, although as text "1.0.12" sorts
    // before "1.0.5".
    command(desktop, "Version:1.0 os:x hw:y protocol:1.0.12 h264:1");
    struct Case {
        std::string input;
        std::uint32_t flags;
        // The expected text joins the modifiers without separators in a fixed order, with Shift
        // and Control as words and the others as symbols.
        const char* modifiers;
        // Letters are sent in upper case with or without Shift, while Shift and "1" stays "1": the
        // key is named, not the character it would type.
        const char* name;
    } cases[] = {
        {"a", ui::KeyModifierShift, "SHIFT", "A"},
        {"q", ui::KeyModifierControl | ui::KeyModifierAlternate | ui::KeyModifierCommand, "CTRL⌥⌘", "Q"},
        {"a", ui::KeyModifierAlphaShift, "⇪", "A"},
        {"a", 0, "", "A"},
        {"\r", 0, "", "ENTER"},
        {"\b", 0, "", "DEL"},
        {"\t", 0, "", "TAB"},
        {ui::KeyInputEscape, 0, "", "ESC"},
        {ui::KeyInputUpArrow, 0, "", "↑"},
        {" ", 0, "", " "},
        {"1", ui::KeyModifierShift, "SHIFT", "1"},
    };
    // Each press adds one KeyboardEvent to the stored frames, so the running number picks the
    // event of this press instead of the first one ever received.
    std::size_t n = 0;
    for (const auto& c : cases) {
        EXPECT_TRUE(window.pressKey(c.input, c.flags)) << c.name;
        auto e = waitForEvent(desktop, "KeyboardEvent", ++n);
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->find("modifiers")->asString(), c.modifiers) << c.name;
        EXPECT_EQ(e->find("inputString")->asString(), c.name);
    }
    EXPECT_FALSE(window.pressKey("a", ui::KeyModifierShift | ui::KeyModifierCommand)) << "no such combination";
    // Pins the size of the command list, so a command added or removed has to be reflected here.
    EXPECT_EQ(vc->keyboardCommands().size(), 550u);
    EXPECT_EQ(vc->keyboardCommands()[0]->input(), "`");
    EXPECT_EQ(vc->keyboardCommands()[9]->modifierFlags(), 0u);
}

// What is shown depends on the stream flag, and the codec is logged for the first picture after a
// startStream, whether or not that picture could be decoded.
TEST_F(DisplayScreenTest, PicturesShowOnlyWhileStreamingAndTheFirstIsReported)
{
    connectDesktop(desktop);
    H264Encoder encoder(320, 240, 30);
    TestPattern pattern(320, 240);
    int index = 0;
    // The index moves on with each call, also for pictures that end up dropped, so the encoder
    // sees one unbroken sequence.
    auto next = [&] { return encoder.encode(pattern.frame(index++).data()); };
    desktop.sendH264Picture(next());  // before startStream: dropped, and no event
    roundTrip(desktop);
    EXPECT_EQ(analyticsLog().find(R"("category":"codec")"), std::string::npos);
    command(desktop, "startStream");
    // The encoder's opening key frame went out with the dropped picture. Without a new one, the
    // pictures that follow would refer to data the device never kept.
    encoder.forceKeyFrame();
    desktop.sendH264Picture(next());
    for (int i = 0; i < 5; ++i)
        desktop.sendH264Picture(next());
    roundTrip(desktop);
    ASSERT_TRUE(vc->formatDesc());
    // Presentation goes on after the ping has been answered, so the layer is waited for
    // separately.
    EXPECT_TRUE(vc->displayLayer()->waitForPresentedFrameCount(1, std::chrono::seconds(10)));
    const std::string log = analyticsLog();
    EXPECT_NE(log.find(R"("category":"codec","action":"H264[0]_320x240")"), std::string::npos) << log;
    // The first and the last "codec" in the log are at the same place, so the word occurs once and
    // the five later pictures added nothing.
    EXPECT_EQ(log.find("codec"), log.rfind("codec")) << "one event for the stream";

    command(desktop, "stopStream");
    EXPECT_EQ(vc->formatDesc(), nullptr);
    const auto shown = vc->displayLayer()->presentedFrameCount();
    // With a key frame the picture could be decoded on its own, so only the stopped stream can
    // explain that it is not shown.
    encoder.forceKeyFrame();
    desktop.sendH264Picture(next());
    roundTrip(desktop);
    // Lets the layer finish any work it has before the counts are compared; a picture wrongly
    // accepted would otherwise be missed.
    EXPECT_TRUE(vc->displayLayer()->waitUntilIdle(std::chrono::seconds(10)));
    EXPECT_EQ(vc->displayLayer()->presentedFrameCount(), shown) << "after stopStream: dropped";
    EXPECT_EQ(vc->formatDesc(), nullptr);

    // A new stream whose first picture is no key frame: nothing to decode it
    // with, so it is dropped, but it is the stream's first picture all the same.
    command(desktop, "startStream");
    desktop.sendH264Picture(next());
    roundTrip(desktop);
    EXPECT_EQ(vc->formatDesc(), nullptr);
    // With no format description the action has neither index nor size. The closing quote in the
    // pattern keeps the earlier "H264[0]_320x240" from matching.
    EXPECT_NE(analyticsLog().find(R"("category":"codec","action":"H264","label")"), std::string::npos);

    // JPEG without a size: a 1024 by 768 description, which the touch mapping then uses.
    command(desktop, "startStream");
    std::vector<std::uint32_t> pixels(64 * 48, 0xFF336699);
    // A startStream with no stopStream before it still begins a new stream, so this picture counts
    // as a first one and is logged again.
    desktop.sendJpegPicture(encodeJpeg(pixels.data(), 64, 48));
    roundTrip(desktop);
    // The picture's own 64 by 48 is not taken from the JPEG data; the fallback size is what both
    // the mapping and the log see.
    EXPECT_EQ(vc->remoteWidth(), 1024);
    EXPECT_EQ(vc->remoteHeight(), 768);
    EXPECT_NE(analyticsLog().find(R"("action":"JPEG[0]_1024x768")"), std::string::npos);
}

// A notice carries a number and shows only if that is above the last one shown, while an alert has
// none and shows each time. The text after the bar is the link, tried when the button is pressed.
TEST_F(DisplayScreenTest, NoticesShowOnceAndOnlyWebLinksOpen)
{
    connectDesktop(desktop);
    // Works on the newest alert and fires the button's action as a touch would. The assertion
    // leaves just this lambda, so the test itself carries on after a failure.
    auto pressOk = [&] {
        auto alerts = ui::AlertView::visibleAlerts();
        ASSERT_FALSE(alerts.empty());
        alerts.back()->buttonAtIndex(0)->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    };
    command(desktop, "notice[5]:Update ready|https://example.com/get");
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(ui::AlertView::visibleAlerts().back()->title(), "Notice");
    EXPECT_EQ(ui::AlertView::visibleAlerts().back()->message(), "Update ready");
    pressOk();
    EXPECT_EQ(openedURLs, std::vector<std::string>{"https://example.com/get"});

    command(desktop, "notice[5]:again");  // not above the last one
    command(desktop, "notice[4]:older");
    // After 5 has been shown, both 5 and 4 are refused, so a repeated notice does not come back
    // once it was dismissed.
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());

    // Desktop text never reaches the link opener unless it is an http(s) URL.
    for (const char* link : {"file:///etc/passwd", "javascript:alert(1)", "https://", "http://a b", "ftp://x"}) {
        command(desktop, "alert:Look|" + std::string(link));
        pressOk();
    }
    EXPECT_EQ(openedURLs.size(), 1u);
    // An id in place of a URL is built into a full https link, so it is opened while the five
    // links above are not.
    command(desktop, "notice[6]:Try this|id123456");
    pressOk();
    ASSERT_EQ(openedURLs.size(), 2u);
    EXPECT_NE(openedURLs[1].find("id123456"), std::string::npos);
    EXPECT_EQ(openedURLs[1].rfind("https://", 0), 0u);
    // The C++ literal sends a backslash and an n as two characters; the display screen turns the
    // pair into a line break, leaving "line" and "one".
    command(desktop, "notice[7]:line\\none");
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(ui::AlertView::visibleAlerts().back()->message(), "line\none");
    pressOk();
}

// A malformed frame is dropped by itself: the connection, the stream flag and the current channel
// stay as they were.
TEST_F(DisplayScreenTest, HostileFramesChangeNothingAndTheStreamGoesOn)
{
    connectDesktop(desktop);
    command(desktop, "startStream");
    using Bytes = std::vector<std::uint8_t>;
    // A well-formed property list whose top level is an array, so it gets past the parser and is
    // refused only for not being a dictionary.
    const Bytes arrayPlist = *plist::writeBinary(plist::Value::array({plist::Value("eventName")}));
    struct Case {
        const char* what;
        std::uint32_t type;
        // Text starts with a big-endian length: 0, 0, 0, 200 claims 200 bytes where three follow,
        // and 0xFFFFFFFC plus its own four bytes wraps to 0 in 32 bits. Pictures have eight bytes
        // ahead of their data, beginning with a little-endian size: 0xF8, 0xFF, 0xFF, 0xFF is
        // 0xFFFFFFF8, which wraps to 0 once those eight are added. A check that adds before
        // comparing would accept both.
        Bytes payload;
    } cases[] = {
        {"text longer than its payload", 101, {0, 0, 0, 200, 's', 'c', 'r'}},
        {"text length that wraps", 101, {0xFF, 0xFF, 0xFF, 0xFC, 'x'}},
        {"text without payload", 101, {}},
        {"picture larger than its payload", 107, {0xFF, 0xFF, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0x67}},
        {"picture size that wraps", 107, {0xF8, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}},
        {"picture of five bytes", 107, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x67}},
        {"SPS that runs to the end", 107, {9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0x67, 0, 0, 0, 1}},
        {"JPEG of five bytes", 108, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"JPEG that is no JPEG", 108, {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 4}},
        {"event that is an array", 104, arrayPlist},
        {"event that is no property list", 104, {1, 2, 3}},
        {"event without payload", 104, {}},
        {"unknown type", 105, {1, 2, 3}},
        {"a pong from the desktop", 103, {}},
    };
    for (const auto& c : cases) {
        desktop.sendFrame(c.type, 0, c.payload);
        // Makes sure this frame has been handled before the next is sent, so a failure is reported
        // under the right case.
        roundTrip(desktop);
        EXPECT_TRUE(desktop.connected()) << c.what;
    }
    EXPECT_TRUE(vc->bStreaming());
    EXPECT_EQ(vc->currentChannel(), VLChannelUSB);
    // Rules out an H.264 description alone, because the JPEG cases may leave one of their own
    // behind.
    EXPECT_FALSE(vc->formatDesc() && vc->formatDesc()->codecType() == media::kCMVideoCodecType_H264);
    EXPECT_EQ(vc->displayLayer()->presentedFrameCount(), 0u);
}

// Cursor positions are fractions of the picture and go through the same mapping as touches, which
// is why a size is announced first.
TEST_F(DisplayScreenTest, TheCursorSitsAtItsHotSpotAndFollowsTheDesktop)
{
    connectDesktop(desktop);
    command(desktop, "startStream");
    command(desktop, "size:1920x1080");
    // The wait overlay hides the cursor, so it has to be over before visibility is checked.
    ASSERT_TRUE(pump([&] { return !vc->waitVC() && !vc->isOverlayEndPending(); }));
    const CursorImage arrow = arrowCursor();
    desktop.sendEvent(plist::Value::dictionary({{"eventName", "CursorPosChanged"},
                                                {"x", 0.5},
                                                {"y", 0.0},
                                                {"hotSpotX", 4.0},
                                                {"hotSpotY", 4.0},
                                                {"cursorData", plist::Value(plist::Data(arrow.png))}}));
    roundTrip(desktop);
    const auto& cursor = vc->cursorView();
    EXPECT_FALSE(cursor->isHidden());
    // The frame's origin is the mapped point less the hot spot: (512 - 4, 96 - 4) = (508, 92),
    // with the image's 16 by 24 as its size.
    ASSERT_TRUE(cursor->image());
    // (0.5, 0) of a 1920x1080 picture in 1024x768 is (512, 96); the hot spot sits there.
    EXPECT_EQ(cursor->frame(), (ui::Rect{{508, 92}, {16, 24}}));
    // Later positions without an image keep it; -1 hides; a string number counts as a number.
    desktop.sendEvent(plist::Value::dictionary({{"eventName", "CursorPosChanged"}, {"x", "1.0"}, {"y", 1.0}}));
    roundTrip(desktop);
    // The image is kept but the hot spot is not: a message without one counts as 0, 0, so the
    // origin is the mapped point itself and not (1020, 668).
    EXPECT_EQ(cursor->frame(), (ui::Rect{{1024, 672}, {16, 24}}));
    // The y value is a valid position, so a negative x is enough to hide the cursor.
    desktop.sendEvent(plist::Value::dictionary({{"eventName", "CursorPosChanged"}, {"x", -1.0}, {"y", 0.3}}));
    roundTrip(desktop);
    EXPECT_TRUE(cursor->isHidden());
    desktop.sendEvent(plist::Value::dictionary({{"eventName", "CursorShown"}}));
    roundTrip(desktop);
    EXPECT_FALSE(cursor->isHidden());
    desktop.sendEvent(plist::Value::dictionary({{"eventName", "ScreenLocked"}}));
    roundTrip(desktop);
    EXPECT_TRUE(cursor->isHidden());
}

// waitUI may be called again while an overlay is up; it must not stack a second blur view, since a
// single unwaitUI has to clear everything.
TEST_F(DisplayScreenTest, RepeatedOverlaysLeaveOneBlurView)
{
    connectDesktop(desktop);
    command(desktop, "startStream");
    ASSERT_TRUE(pump([&] { return !vc->waitVC() && !vc->isOverlayEndPending(); }));
    // Counts direct subviews with tag 100, adding each comparison as 0 or 1.
    auto blurViews = [&] {
        std::size_t n = 0;
        for (const auto& v : vc->displayView()->subviews())
            n += v->tag() == 100;
        return n;
    };
    for (bool reduceTransparency : {false, true}) {
        // The setting chooses how the blur is made, a live effect or a screenshot, and both ways
        // have to follow the same rule.
        ui::overrideReduceTransparency(reduceTransparency);
        vc->waitUI(false, true, 120, std::nullopt);
        vc->waitUI(false, true, 120, std::nullopt);
        EXPECT_EQ(blurViews(), 1u) << (reduceTransparency ? "screenshot" : "live blur");
        vc->unwaitUI();
        // The blur view goes when the overlay's end is complete, not when unwaitUI returns.
        ASSERT_TRUE(pump([&] { return !vc->isOverlayEndPending(); }));
        EXPECT_EQ(blurViews(), 0u);
    }
    // Takes the override back so that later tests in this process don't inherit it.
    ui::overrideReduceTransparency(std::nullopt);
}

TEST_F(DisplayScreenTest, StartStreamTakesTheWaitScreenAwayWithWhatItPresents)
{
    connectDesktop(desktop);
    auto wait = vc->waitVC();
    ASSERT_TRUE(wait);
    // Puts a second controller on top of the wait screen; taking away the wait screen alone would
    // have to deal with this one too.
    wait->presentViewController(ui::ViewController::create(), false);  // say, the support mail being written
    command(desktop, "startStream");
    ASSERT_TRUE(pump([&] { return !vc->waitVC(); }));
    EXPECT_FALSE(vc->presentedViewController());
    EXPECT_EQ(ui::ViewController::topControllerOf(*delegate->window()), vc.get());
    // The main view must be back in the window itself, not merely free of presented controllers.
    EXPECT_EQ(vc->view()->superview(), delegate->window().get());
}

// Presenting the wait screen is queued on the main queue, so a dismissal can arrive before it runs
// and has to cancel it, or the wait screen would cover a running stream.
TEST_F(DisplayScreenTest, ADismissalCancelsAPresentationStillQueued)
{
    connectDesktop(desktop);
    command(desktop, "startStream");
    ASSERT_TRUE(pump([&] { return !vc->waitVC(); }));
    // The old link's end asks for the wait screen; the new stream starts before that runs.
    vc->setCurrentChannel(VLChannelNone);
    // Called directly because command() would pump the queue, and the presentation would run
    // before the stream starts.
    vc->handleTextProtocol("startStream", VLChannelUSB);
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(vc->waitVC());
    // A request after the dismissal is carried out.
    vc->handleTextProtocol("screenOff", VLChannelUSB);
    // The cancellation covers requests made before the dismissal and must not block a later one.
    EXPECT_TRUE(pump([&] { return vc->waitVC() != nullptr; }));
}

TEST_F(DisplayScreenTest, ADismissedWaitScreenIsFreed)
{
    connectDesktop(desktop);
    // A weak pointer watches the controller without keeping it alive.
    std::weak_ptr<VLWaitViewController> first = vc->waitVC();
    ASSERT_FALSE(first.expired());
    pumpFor(std::chrono::milliseconds(1500));  // its poll has ticked and a blink has started
    command(desktop, "startStream");
    ASSERT_TRUE(pump([&] { return !vc->waitVC(); }));
    // Waits separately from the dismissal, since a timer or animation already under way may hold
    // the controller a little longer. Three seconds bound that delay, and a reference that is
    // never dropped fails here.
    EXPECT_TRUE(pump([&] { return first.expired(); }, std::chrono::seconds(3)))
        << "the wait screen outlived its dismissal";
}
