/*
 * Checks the facts reported about device and screen, and the notifications posted on life cycle,
 * orientation and lock changes. Battery values are read from a directory tree that the test writes
 * itself, and the screen and device facts are replaced by overrides. The device, the screen and
 * the notification centers are shared by the whole process, so each test has to undo its overrides
 * and remove its observers before it ends.
 */
#include "platform/ui/Device.h"

#include "platform/foundation/DarwinNotificationCenter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScopedOverrides.h"
#include "platform/ui/Screen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace ui;
namespace fs = std::filesystem;

namespace {
// Creates the supply's directory when needed and replaces the file's old content. The value ends
// in a newline, so the reader has to cope with one.
void write(const fs::path& p, const std::string& s)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << s << "\n";
}
} // namespace

TEST(Device, BatteryStateFromPowerSupplies)
{
    // The process id keeps test runs at the same time out of each other's files; a directory left
    // over under the same name is removed first.
    fs::path root = fs::temp_directory_path() / ("vell-power-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto& device = Device::currentDevice();
    device.setPowerSupplyPath(root.string());
    device.setBatteryMonitoringEnabled(true);
    EXPECT_EQ(device.batteryState(), DeviceBatteryState::Unknown);  // no battery at all

    // The mains supply stays online through the cases below, so the different results come from
    // the battery's status alone.
    write(root / "AC" / "type", "Mains");
    write(root / "AC" / "online", "1");
    write(root / "BAT0" / "type", "Battery");
    write(root / "BAT0" / "capacity", "42");
    struct Case { const char* status; DeviceBatteryState state; } cases[] = {
        {"Charging", DeviceBatteryState::Charging}, {"Full", DeviceBatteryState::Full},
        {"Discharging", DeviceBatteryState::Unplugged}, {"Not charging", DeviceBatteryState::Full},
        {"Unknown", DeviceBatteryState::Unknown},
    };
    for (auto& c : cases) {
        // Only the status file changes between rounds, so each query has to read it again and not
        // return an earlier answer.
        write(root / "BAT0" / "status", c.status);
        EXPECT_EQ(device.batteryState(), c.state) << c.status;
    }
    // The capacity file holds a percentage, and the level is a fraction: 42 becomes 0.42.
    EXPECT_DOUBLE_EQ(device.batteryLevel(), 0.42);

    device.setBatteryMonitoringEnabled(false);  // not monitored: unknown, whatever the battery says
    EXPECT_EQ(device.batteryState(), DeviceBatteryState::Unknown);
    device.setBatteryMonitoringEnabled(true);
    device.overrideBatteryState(DeviceBatteryState::Unplugged);
    EXPECT_EQ(device.batteryState(), DeviceBatteryState::Unplugged);
    // The override is cleared, monitoring switched off and the path pointed at the system's
    // directory, since later tests get the same device object.
    device.overrideBatteryState(std::nullopt);
    device.setBatteryMonitoringEnabled(false);
    device.setPowerSupplyPath("/sys/class/power_supply");
    fs::remove_all(root);
}

TEST(Device, IdiomFollowsTheScreensShorterSideAndFactsOverride)
{
    auto& device = Device::currentDevice();
    auto& screen = Screen::mainScreen();
    {
        // The shorter side decides: 768 is a pad, and 767 is a phone although the longer side is
        // still 1024.
        ScopedScreenOverride screenFacts(Size{1024, 768});
        ScopedDeviceOverride deviceFacts;
        EXPECT_EQ(device.userInterfaceIdiom(), UserInterfaceIdiom::Pad);
        screenFacts.setSize(Size{767, 1024});
        EXPECT_EQ(device.userInterfaceIdiom(), UserInterfaceIdiom::Phone);
        screenFacts.setScale(2);
        // Native bounds are points times scale: 767 * 2 = 1534 and 1024 * 2 = 2048.
        EXPECT_EQ(screen.nativeBounds(), (Rect{0, 0, 1534, 2048}));
        // An explicit idiom wins over the size, which would still make this a phone, and the model
        // name follows it.
        deviceFacts.setIdiom(UserInterfaceIdiom::Pad);
        EXPECT_EQ(device.model(), "iPad");
        deviceFacts.setSystemVersion("7.1");
        EXPECT_EQ(device.systemVersion(), "7.1");
    }
    // Leaving the block has ended both scoped objects, and no override may remain behind them.
    EXPECT_FALSE(screen.sizeOverride());
    EXPECT_FALSE(screen.scaleOverride());
    EXPECT_FALSE(device.idiomOverride());
    EXPECT_FALSE(device.systemVersionOverride());
    EXPECT_FALSE(device.name().empty());
    EXPECT_FALSE(device.systemName().empty());

    device.overrideOrientation(DeviceOrientation::LandscapeRight);
    // Pins the number behind the name, for code that passes the orientation on as an integer.
    EXPECT_EQ(static_cast<int>(device.orientation()), 4);
    device.overrideOrientation(std::nullopt);
    EXPECT_FALSE(isReduceTransparencyEnabled());
    overrideReduceTransparency(true);
    EXPECT_TRUE(isReduceTransparencyEnabled());
    overrideReduceTransparency(std::nullopt);
}

TEST(Notifications, LifeCycleOrientationAndLockArePosted)
{
    std::vector<std::string> names;
    auto& center = foundation::NotificationCenter::defaultCenter();
    center.addObserver(&names, {}, nullptr, [&](const foundation::Notification& n) {
        // Searching backwards from position 0 can only match at the start, so this keeps the names
        // that begin with "UI".
        if (n.name.rfind("UI", 0) == 0)
            names.push_back(n.name);
    });
    std::vector<std::string> darwin;
    auto& dcenter = foundation::DarwinNotificationCenter::center();
    // Both names are registered under the same observer address, so a single removal at the end
    // takes out both.
    for (const char* n : {"com.apple.springboard.lockcomplete", "com.apple.springboard.lockstate"})
        dcenter.addObserver(&darwin, [&](auto&, const void*, const std::string& name, const void*, const auto*) {
            darwin.push_back(name);
        }, n);

    Application app;
    app.becomeActive();
    app.enterBackground();
    app.enterForeground();
    auto& device = Device::currentDevice();
    device.setPlatformOrientation(DeviceOrientation::Portrait);  // not generating: silent
    // Of the three orientation changes only the one between begin and end is posted, which
    // accounts for the single orientation entry below.
    device.beginGeneratingDeviceOrientationNotifications();
    device.setPlatformOrientation(DeviceOrientation::LandscapeLeft);
    device.endGeneratingDeviceOrientationNotifications();
    device.setPlatformOrientation(DeviceOrientation::Unknown);
    // Going to the background posts two notifications, resigning active first, so four kinds of
    // step give five names. The comparison comes before the next becomeActive, whose notifications
    // are not part of it.
    EXPECT_EQ(names, (std::vector<std::string>{ApplicationDidBecomeActiveNotification,
                                               ApplicationWillResignActiveNotification,
                                               ApplicationDidEnterBackgroundNotification,
                                               ApplicationWillEnterForegroundNotification,
                                               DeviceOrientationDidChangeNotification}));
    app.becomeActive();
    app.sessionLockChanged(true);
    EXPECT_EQ(app.applicationState(), ApplicationState::Background) << "a locked device's application is in the background";
    app.sessionLockChanged(false);
    EXPECT_EQ(app.applicationState(), ApplicationState::Background) << "no window on screen to come back to";
    // Locking posts lockcomplete and then lockstate; unlocking posts lockstate alone.
    EXPECT_EQ(darwin, (std::vector<std::string>{"com.apple.springboard.lockcomplete", "com.apple.springboard.lockstate",
                                                "com.apple.springboard.lockstate"}));
    // The handlers write to local vectors through references and the centers outlive this test, so
    // they must be removed before the vectors go.
    center.removeObserver(&names);
    dcenter.removeEveryObserver(&darwin);
}
