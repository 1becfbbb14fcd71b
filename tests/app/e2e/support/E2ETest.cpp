/*
 * Runs the application for a test and lets the test act as the desktops and the user around it.
 * start() builds the helpers and the application, the connect functions attach desktops over TCP,
 * and the remaining helpers send messages or poll for their effects. start() has to come first:
 * connecting needs app_, and grabbing pixels needs x11_, which exists only with the x11 option.
 * Waiting is done against steady_clock deadlines, so changes of the wall clock do not matter. The
 * pixel waits report a timeout only through their return value, while the connect functions and
 * framesUntilPong() also record a test failure.
 */
#include "tests/app/e2e/support/E2ETest.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace vell::e2e {

void E2ETest::TearDown()
{
    // Without app_ there is nothing to check: the test never called start(), or start() gave up
    // before it created the process.
    if (!app_)
        return;
    bool alive = app_->running();
    if (!exitExpected_ && !alive) {
        // running() has already collected the child when it returns false, so a zero timeout is
        // enough to fetch the stored exit status.
        auto status = app_->waitExit(std::chrono::milliseconds(0));
        ADD_FAILURE() << "the application ended during the test: " << (status ? describeStatus(*status) : "?");
    }
    // This comes after the liveness check so that a crash reported just above also gets the log
    // printed.
    if (HasFailure())
        std::cerr << "---- application log ----\n" << app_->log() << "---- end of log ----\n";
}

void E2ETest::start(SessionOptions options)
{
    options_ = options;
    // A fatal gtest failure leaves only the current function. The test body carries on after
    // start() unless it checks HasFatalFailure() itself.
    if (!AppProcess::available())
        GTEST_FAIL() << "no application at " << AppProcess::executable();
    AppProcess::Options appOptions;
    appOptions.windowWidth = options.width;
    appOptions.windowHeight = options.height;
    if (options.sessionBus) {
        // The bus and the screen saver come before the application because the bus address is part
        // of its environment, and the name is then already owned when the application first looks
        // for it.
        bus_ = std::make_unique<SessionBus>();
        ASSERT_TRUE(bus_->ok()) << "dbus-daemon did not start";
        screenSaver_ = std::make_unique<FakeScreenSaver>(bus_->address());
        ASSERT_TRUE(screenSaver_->ok()) << "the screen saver's name is not ours";
        appOptions.sessionBus = bus_->address();
    }
    if (options.x11) {
        // The X server also has to be up first: its display name goes into the application's
        // options.
        xserver_ = std::make_unique<XServer>();
        ASSERT_TRUE(xserver_->ok()) << "Xvfb did not start";
        appOptions.platform = "xcb";
        appOptions.display = xserver_->display();
    }
    app_ = std::make_unique<AppProcess>(appOptions);
    if (options.x11) {
        x11_ = std::make_unique<X11Client>(xserver_->display());
        ASSERT_TRUE(x11_->ok());
        // The window is looked up by the application's process id, and window_ stays 0 if none
        // appears in time.
        auto w = x11_->findWindow(app_->pid(), kStartTimeout);
        ASSERT_TRUE(w) << "the application showed no window";
        window_ = *w;
    }
}

// Returns null only when the connection fails. If the first frame is wrong or absent, the failure
// is recorded but the connected desktop is still returned, with *deviceInfo left untouched.
std::unique_ptr<TestDesktop> E2ETest::connectDesktop(std::optional<plist::Value>* deviceInfo, bool wantDeviceInfo)
{
    auto desktop = std::make_unique<TestDesktop>();
    if (!desktop->connect(app_->port(), kStartTimeout)) {
        ADD_FAILURE() << "no connection to the application on port " << app_->port();
        return nullptr;
    }
    if (wantDeviceInfo) {
        auto frame = desktop->nextFrame(kStartTimeout);
        if (!frame || frame->type != vell::testing::kFrameDeviceInfo) {
            ADD_FAILURE() << "the first frame is not the device information"
                          << (frame ? " (type " + std::to_string(frame->type) + ")" : " (none)");
            return desktop;
        }
        if (deviceInfo)
            *deviceInfo = TestDesktop::decodeEvent(*frame);
    }
    return desktop;
}

// Every attempt uses a new TestDesktop, and a link that brings no frame is dropped for the next
// attempt. A first frame of the wrong type ends the retries at once, since waiting longer would
// not correct it. The deadline is checked only between attempts, so the last attempt may run past
// it.
std::unique_ptr<TestDesktop> E2ETest::reconnectDesktop(std::optional<plist::Value>* deviceInfo)
{
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto desktop = std::make_unique<TestDesktop>();
        if (!desktop->connect(app_->port(), kTimeout))
            continue;
        auto frame = desktop->nextFrame(kTimeout);
        if (!frame)
            continue;  // let go before it said anything: the device was still closing
        if (frame->type != vell::testing::kFrameDeviceInfo) {
            ADD_FAILURE() << "the first frame is not the device information (type " << frame->type << ")";
            return desktop;
        }
        if (deviceInfo)
            *deviceInfo = TestDesktop::decodeEvent(*frame);
        return desktop;
    }
    ADD_FAILURE() << "no link to the application brought the device information";
    return nullptr;
}

void E2ETest::startStream(TestDesktop& desktop, const std::string& protocol, int width, int height)
{
    desktop.sendText("Version:2.1 os:14.2 hw:MacBookPro18,1 protocol:" + protocol + " h264:1");
    desktop.sendText("size:" + std::to_string(width) + "x" + std::to_string(height));
    desktop.sendText("startStream");
}

std::vector<Frame> E2ETest::framesUntilPong(TestDesktop& desktop)
{
    // Each call takes a new tag, counting up from 0x7000, so a late answer to an earlier ping is
    // not mistaken for this one. Such a pong is kept among the returned frames.
    std::uint32_t tag = nextPingTag_++;
    std::vector<Frame> frames;
    desktop.sendPing(tag);
    auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Passing only the time that is left keeps the whole loop within one kTimeout, however
        // many frames arrive.
        auto frame = desktop.nextFrame(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!frame)
            break;
        if (frame->type == vell::testing::kFramePong && frame->tag == tag)
            return frames;
        frames.push_back(std::move(*frame));
    }
    ADD_FAILURE() << "no answer to ping " << tag;
    return frames;
}

std::vector<std::string> E2ETest::eventNames(const std::vector<Frame>& frames)
{
    std::vector<std::string> names;
    // Frames that do not decode as events are skipped, so the result can be shorter than the
    // input. An event without a string eventName contributes an empty string.
    for (const auto& f : frames)
        if (auto e = TestDesktop::decodeEvent(f))
            names.push_back(text(*e, "eventName"));
    return names;
}

std::optional<Snapshot> E2ETest::waitForPixels(const std::function<bool(const Snapshot&)>& match,
                                               std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    Snapshot last;
    // Grabs before looking at the clock, so even a zero timeout tests the window once. On a
    // timeout the last grab goes to disk through keep() and the caller gets nullopt.
    for (;;) {
        last = grab();
        if (!last.empty() && match(last))
            return last;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the application paints when it will
    }
    if (!last.empty())
        keep(last, "last");
    return std::nullopt;
}

bool E2ETest::sendUntilShown(const std::function<void()>& send, const std::function<bool(const Snapshot&)>& match,
                             std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    Snapshot last;
    // Sends at least once, then watches the window for 300 ms before sending again. The deadline
    // is checked only after such a round, so the call can overrun its timeout by about one round.
    do {
        send();
        auto step = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < step) {
            last = grab();
            if (!last.empty() && match(last))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the application paints when it will
        }
    } while (std::chrono::steady_clock::now() < deadline);
    if (!last.empty())
        keep(last, "last");
    return false;
}

void E2ETest::keep(const Snapshot& s, const std::string& name)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string file = std::string(info ? info->name() : "test") + "-" + name + ".ppm";
    // Parameterised tests have a slash in their name, which would read as a folder. With the name
    // "last", a test called Shows/0 gives Shows_0-last.ppm. This has to happen before the real
    // folder is put in front.
    for (char& c : file)
        if (c == '/')
            c = '_';
    const char* dir = std::getenv("VELL_BINARY_DIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/tests/app/e2e/" + file;
    if (s.savePPM(path))
        std::cerr << "window pixels kept in " << path << "\n";
}

std::optional<plist::Value> E2ETest::settings() const
{
    return plist::readFile(app_->settingsPath());
}

// The largest difference in any one colour channel; the top byte (alpha) is ignored. For
// 0xff102030 and 0xff182028 the channels differ by 8, 0 and 8, so the distance is 8.
int distance(std::uint32_t a, std::uint32_t b)
{
    int d = 0;
    for (int shift : {16, 8, 0})
        d = std::max(d, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return d;
}

// Dark means that no channel exceeds the tolerance: with the default of 24, 0xff181818 is dark and
// 0xff190000 is not.
bool isDark(std::uint32_t pixel, int tolerance)
{
    return distance(pixel, 0xff000000u) <= tolerance;
}

double darkShare(const Snapshot& s, int x, int y, int w, int h)
{
    int dark = 0, all = 0;
    // The rectangle is clipped to the snapshot, so x = -10 with w = 30 counts columns 0 to 19. A
    // rectangle wholly outside has no pixels and gives 0 rather than a division by zero.
    for (int yy = std::max(0, y); yy < std::min(s.height, y + h); ++yy)
        for (int xx = std::max(0, x); xx < std::min(s.width, x + w); ++xx) {
            ++all;
            dark += isDark(s.at(xx, yy));
        }
    return all ? double(dark) / all : 0;
}

double number(const plist::Value& event, const char* key)
{
    const plist::Value* v = event.find(key);
    // A missing key gives NaN, which equals nothing, so an equality or range check on an absent
    // field fails instead of passing on a made-up 0.
    return v ? v->asReal() : std::nan("");
}

std::string text(const plist::Value& event, const char* key)
{
    const plist::Value* v = event.find(key);
    // A missing key and a value of another type both give the empty string, so callers cannot tell
    // them apart.
    return v && v->isString() ? v->asString() : std::string();
}

} // namespace vell::e2e
