#pragma once
// The fixture of the end-to-end tests: the application as its own process
// (offscreen, or on an Xvfb display of its own for pixels and input), an
// optional private session bus with the test's screen saver on it, and
// desktops that connect to it over TCP. TearDown checks that the
// application is still alive unless the test ended it, and prints its log
// when a test failed.

#include "desktop/TestDesktop.h"
#include "platform/foundation/PropertyList.h"
#include "tests/app/e2e/support/AnalyticsLog.h"
#include "tests/app/e2e/support/FakeScreenSaver.h"
#include "tests/app/e2e/support/Processes.h"
#include "tests/app/e2e/support/X11.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vell::e2e {

using vell::testing::TestDesktop;
using Frame = TestDesktop::Frame;

// Deadlines, generous for a loaded machine: none of them is a measurement.
constexpr auto kStartTimeout = std::chrono::seconds(45);
constexpr auto kTimeout = std::chrono::seconds(15);

struct SessionOptions {
    bool x11 = false;         // Xvfb and the xcb platform, else offscreen
    bool sessionBus = false;  // a private bus with the test's screen saver
    int width = 1024, height = 768;
};

class E2ETest : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts the application; fails the test (fatally) when something it needs is missing.
    void start(SessionOptions options = {});
    AppProcess& app() { return *app_; }
    X11Client& x11() { return *x11_; }
    std::uint32_t window() const { return window_; }
    FakeScreenSaver& screenSaver() { return *screenSaver_; }
    AnalyticsLog analytics() const { return AnalyticsLog(app_->analyticsPath()); }

    // A desktop connected to the application; the device information is taken
    // off it (and returned in deviceInfo) unless wantDeviceInfo is false.
    std::unique_ptr<TestDesktop> connectDesktop(std::optional<plist::Value>* deviceInfo = nullptr,
                                                bool wantDeviceInfo = true);
    // As a desktop does after the device went away: tries again until a link
    // brings the device information.
    std::unique_ptr<TestDesktop> reconnectDesktop(std::optional<plist::Value>* deviceInfo = nullptr);
    // Announces a desktop of protocol `protocol` with H.264, and starts the stream.
    void startStream(TestDesktop& desktop, const std::string& protocol = "1.0.5", int width = 1920,
                     int height = 1080);

    // Every frame the device sent before it answered a ping sent now: the
    // device handles frames in order, so whatever the frames before the ping
    // caused is among them.
    std::vector<Frame> framesUntilPong(TestDesktop& desktop);
    // The names of the events (types 100 and 104) among frames.
    static std::vector<std::string> eventNames(const std::vector<Frame>& frames);

    // The window's pixels once `match` holds for them, else the last grab.
    std::optional<Snapshot> waitForPixels(const std::function<bool(const Snapshot&)>& match,
                                          std::chrono::milliseconds timeout = kTimeout);
    // Sends (again and again, as a stream does: a picture may be dropped or
    // flushed before it is shown) until the window matches.
    bool sendUntilShown(const std::function<void()>& send, const std::function<bool(const Snapshot&)>& match,
                        std::chrono::milliseconds timeout = kTimeout);
    Snapshot grab() { return x11_->grab(window_); }
    // Saves a snapshot beside the test log, for a failure.
    void keep(const Snapshot& s, const std::string& name);

    // The application ended on purpose: TearDown does not count it as a crash.
    void expectExit() { exitExpected_ = true; }

    // The settings file, when it reads.
    std::optional<plist::Value> settings() const;

private:
    SessionOptions options_;
    std::unique_ptr<XServer> xserver_;
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<FakeScreenSaver> screenSaver_;
    std::unique_ptr<AppProcess> app_;
    std::unique_ptr<X11Client> x11_;
    std::uint32_t window_ = 0;
    std::uint32_t nextPingTag_ = 0x7000;
    bool exitExpected_ = false;
};

// Pixel helpers.
int distance(std::uint32_t a, std::uint32_t b);
bool isDark(std::uint32_t pixel, int tolerance = 24);
// Share of the pixels in the rectangle that are dark.
double darkShare(const Snapshot& s, int x, int y, int w, int h);

// Event fields.
double number(const plist::Value& event, const char* key);
std::string text(const plist::Value& event, const char* key);

} // namespace vell::e2e
