#pragma once
// The application in this process: its bundle from the build tree, a
// documents and analytics folder of the test's own, the main interface loaded
// into a window (no host), the delegate launched and active, listening on a
// free port. The main queue runs only inside pump(); the wait overlay's pause
// does not sleep. Qt is there (offscreen) for decoding images, not as the loop. Checks that nothing was left queued forever in TearDown.

#include "tests/app/AppTestEnvironment.h"

#include "app/VLAppDelegate.h"
#include "app/VLApplication.h"
#include "app/VLViewController.h"
#include "desktop/Loopback.h"
#include "desktop/TestDesktop.h"
#include "platform/components/Analytics.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileSystem.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/ScopedOverrides.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Storyboard.h"
#include "tests/platform/ui/qt/QtTestApp.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>
#include <string>

namespace vell::testing {

class DisplayScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.emplace("vell-app");
        root = env->root;
        screen.setSize(ui::Size{1024, 768});
        ui::Device::currentDevice().overrideBatteryState(ui::DeviceBatteryState::Charging);
        VLViewController::setPauseForTesting([](std::uint32_t) {});
        port = vell::loopback::freePort();
        ::setenv("VELL_PORT", std::to_string(port).c_str(), 1);

        delegate = std::make_shared<VLAppDelegate>();
        auto& app = ui::Application::sharedApplication();
        app.setDelegate(delegate);
        app.setURLOpener([this](const std::string& url) {
            openedURLs.push_back(url);
            return true;
        });
        delegate->setWindow(ui::Storyboard::loadMainInterface());
        delegate->window()->makeKeyAndVisible();
        vc = delegate->vlVC();
        ASSERT_TRUE(vc);
        // The platform's calls, made directly: the shared application outlives each test.
        delegate->applicationDidFinishLaunchingWithOptions(app, {});
        delegate->applicationDidBecomeActive(app);
        pump([&] { return vc->waitVC() != nullptr; });
    }

    void TearDown() override
    {
        desktop.close();
        if (vc)
            vc->closeChannels();
        pumpFor(std::chrono::milliseconds(50));
        auto& app = ui::Application::sharedApplication();
        app.setURLOpener({});
        if (delegate && delegate->window())
            delegate->window()->setRootViewController(nullptr);
        app.setDelegate(nullptr);
        vc.reset();
        delegate.reset();
        VLViewController::setPauseForTesting({});
        ui::Device::currentDevice().overrideBatteryState(std::nullopt);
        env.reset();
    }

    // Runs the main queue until `done` or the deadline (a watchdog, not a timing).
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(10))
    {
        return dispatch::runMainUntil(done, deadline);
    }
    void pumpFor(std::chrono::milliseconds time)
    {
        dispatch::runMainUntil([] { return false; }, time);
    }

    // Connects the desktop and waits until the display screen took it as its peer.
    void connectDesktop(TestDesktop& d)
    {
        ASSERT_TRUE(d.connect(port));
        ASSERT_TRUE(pump([&] {
            for (const auto& f : framesOf(d))
                if (f.type == 100)
                    return true;
            return false;
        })) << "no device information";
    }
    // Every frame the desktop `d` received so far, in order (drained while pumping).
    std::vector<TestDesktop::Frame>& framesOf(TestDesktop& d)
    {
        auto& seen = received[&d];
        while (auto f = d.nextFrame(std::chrono::milliseconds(0)))
            seen.push_back(std::move(*f));
        return seen;
    }
    static std::optional<std::string> nameOf(const TestDesktop::Frame& f)
    {
        auto e = TestDesktop::decodeEvent(f);
        const plist::Value* n = e ? e->find("eventName") : nullptr;
        return n && n->isString() ? std::optional<std::string>(n->asString()) : std::nullopt;
    }
    // The events named `name` that `d` received so far.
    std::vector<plist::Value> eventsNamed(TestDesktop& d, const std::string& name)
    {
        std::vector<plist::Value> out;
        for (const auto& f : framesOf(d))
            if (nameOf(f) == name)
                out.push_back(*TestDesktop::decodeEvent(f));
        return out;
    }
    // Pumps until `d` has received `count` events named `name`; the last of them.
    std::optional<plist::Value> waitForEvent(TestDesktop& d, const std::string& name, std::size_t count = 1)
    {
        pump([&] { return eventsNamed(d, name).size() >= count; });
        auto all = eventsNamed(d, name);
        return all.size() >= count ? std::optional<plist::Value>(all[count - 1]) : std::nullopt;
    }
    // Sends a text command and pumps until the display screen has handled it
    // (the answer to a ping sent after it has come back).
    void command(TestDesktop& d, const std::string& text)
    {
        d.sendText(text);
        roundTrip(d);
    }
    void roundTrip(TestDesktop& d)
    {
        const std::uint32_t tag = ++pingTag;
        d.sendPing(tag);
        auto pong = [&] {
            for (const auto& f : framesOf(d))
                if (f.type == 103 && f.tag == tag)
                    return true;
            return false;
        };
        ASSERT_TRUE(pump(pong)) << "no answer to ping " << tag;
    }
    std::string analyticsLog()
    {
        std::ifstream in(root / "analytics.jsonl");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    ui::ScopedScreenOverride screen;
    std::optional<AppTestEnvironment> env;
    std::filesystem::path root;
    std::uint16_t port = 0;
    std::shared_ptr<VLAppDelegate> delegate;
    std::shared_ptr<VLViewController> vc;
    TestDesktop desktop;
    std::uint32_t pingTag = 1000;
    std::vector<std::string> openedURLs;
    std::map<TestDesktop*, std::vector<TestDesktop::Frame>> received;
};

} // namespace vell::testing
