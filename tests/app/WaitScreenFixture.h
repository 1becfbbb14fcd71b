#pragma once
// One wait screen from the build tree's storyboard, as the root of a key
// window (no host), with a documents and analytics folder of the test's own,
// the settings file seeded from the bundle, a manual clock, a recorder for
// opened links and a registry of link handlers. Time moves only in run(),
// which drains the main queue after every step, as the real loop would.

#include "tests/app/AppTestEnvironment.h"

#include "app/VLApplication.h"
#include "app/VLSettings.h"
#include "app/VLWaitViewController.h"
#include "platform/components/URLHandlers.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileSystem.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "tests/platform/ui/qt/QtTestApp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace vell::testing {

class WaitScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.emplace("vell-wait");
        root = env->root;
        VLSettings::seedIfMissing();
        ui::setClock(&clock);
        setCable(true);
        components::URLHandlers::setQuery([this](const std::string& scheme) { return handlers.count(scheme) != 0; });
        ui::Application::sharedApplication().setURLOpener([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
    }

    void TearDown() override
    {
        for (auto& alert : ui::AlertView::visibleAlerts())
            alert->dismissWithClickedButtonIndex(-1, false);
        if (window)
            window->setRootViewController(nullptr);
        window.reset();
        screen.reset();
        drain();
        ui::Application::sharedApplication().setURLOpener({});
        components::URLHandlers::setQuery({});
        ui::setClock(nullptr);
        ui::Device::currentDevice().overrideBatteryState(std::nullopt);
        ui::Device::currentDevice().setBatteryMonitoringEnabled(false);
        ui::Device::currentDevice().overrideIdiom(std::nullopt);
        ui::Screen::mainScreen().overrideSize(std::nullopt);
        ui::Screen::mainScreen().overrideScale(std::nullopt);
        env.reset();
    }

    // The scene of `storyboard`, shown in a key window of `size`.
    void show(const std::string& storyboard = "MainStoryboard_iPad", ui::Size size = {1024, 768})
    {
        ui::Screen::mainScreen().overrideSize(size);
        auto sb = ui::Storyboard::storyboardWithName(storyboard);
        screen = std::dynamic_pointer_cast<VLWaitViewController>(sb->instantiateViewControllerWithIdentifier("VLWaitVC"));
        ASSERT_TRUE(screen);
        screen->setBUSBAttached(ui::Device::currentDevice().batteryState() != ui::DeviceBatteryState::Unplugged);
        window = ui::Window::create({0, 0, size.width, size.height});
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
        drain();
    }

    // The battery as a power supply would report it (monitoring on, as the display screen turns it).
    void setCable(bool attached)
    {
        ui::Device::currentDevice().setBatteryMonitoringEnabled(true);
        ui::Device::currentDevice().overrideBatteryState(attached ? ui::DeviceBatteryState::Charging
                                                                  : ui::DeviceBatteryState::Unplugged);
    }

    static void drain()
    {
        for (int i = 0; i < 100 && dispatch::drainMainQueue() > 0; ++i) {
        }
    }
    // Moves the clock in small steps, running the main queue after each.
    void run(double seconds)
    {
        const double step = 0.05;
        for (double t = 0; t < seconds - 1e-9; t += step) {
            clock.advance(std::min(step, seconds - t));
            drain();
            ui::tickAnimations();
        }
    }

    // The usage events recorded so far: "action/label/value", in order.
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        std::ifstream in(root / "analytics.jsonl");
        static const std::regex fields(
            R"re("type":"event".*"category":"([^"]*)","action":"([^"]*)","label":"([^"]*)","value":(\d+))re");
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_search(line, m, fields))
                out.push_back(m[1].str() + "/" + m[2].str() + "/" + m[3].str() + "/" + m[4].str());
        return out;
    }
    std::vector<std::string> screenViews()
    {
        std::vector<std::string> out;
        std::ifstream in(root / "analytics.jsonl");
        std::string line;
        while (std::getline(in, line))
            if (line.find("\"type\":\"screenview\"") != std::string::npos)
                out.push_back(line);
        return out;
    }

    static std::shared_ptr<ui::AlertView> topAlert()
    {
        auto alerts = ui::AlertView::visibleAlerts();
        return alerts.empty() ? nullptr : alerts.back();
    }
    static std::vector<std::string> titles(const ui::AlertView& alert)
    {
        std::vector<std::string> out;
        for (long i = 0; i < alert.numberOfButtons(); ++i)
            out.push_back(alert.buttonTitleAtIndex(i).value_or("?"));
        return out;
    }
    static void press(ui::AlertView& alert, long index)
    {
        alert.buttonAtIndex(index)->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    }

    double drawnAlpha(const ui::View& view) { return view.layer()->presentationOpacity(); }

    std::optional<AppTestEnvironment> env;
    std::filesystem::path root;
    ui::ManualClock clock;
    std::shared_ptr<VLWaitViewController> screen;
    ui::WindowPtr window;
    std::vector<std::string> opened;
    std::set<std::string> handlers;
};

} // namespace vell::testing
