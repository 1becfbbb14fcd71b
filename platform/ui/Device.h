#pragma once
// The device: name, system, orientation, interface idiom, battery. Facts
// come from the host system (host name, os-release, /sys/class/power_supply)
// and from the window host (orientation); every one can be overridden so
// tests can take both branches of the code that reads them. Main thread only.

#include <optional>
#include <string>

namespace ui {

enum class DeviceOrientation {
    Unknown = 0, Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 3, LandscapeRight = 4, FaceUp = 5, FaceDown = 6,
};
enum class UserInterfaceIdiom { Unspecified = -1, Phone = 0, Pad = 1 };
enum class DeviceBatteryState { Unknown = 0, Unplugged = 1, Charging = 2, Full = 3 };

extern const char* const DeviceOrientationDidChangeNotification;
extern const char* const DeviceBatteryStateDidChangeNotification;

class Device {
public:
    static Device& currentDevice();

    std::string name() const;
    std::string systemName() const;
    std::string systemVersion() const;
    std::string model() const;  // "iPad" for the pad idiom, else "iPhone"

    DeviceOrientation orientation() const;
    void beginGeneratingDeviceOrientationNotifications();
    void endGeneratingDeviceOrientationNotifications();
    bool isGeneratingDeviceOrientationNotifications() const { return orientationNotifications_ > 0; }

    // Pad when the main screen's shorter side is at least 768 points.
    UserInterfaceIdiom userInterfaceIdiom() const;

    bool isBatteryMonitoringEnabled() const { return batteryMonitoring_; }
    void setBatteryMonitoringEnabled(bool enabled) { batteryMonitoring_ = enabled; }
    // Unknown while monitoring is off or when there is no battery.
    DeviceBatteryState batteryState() const;
    // 0 to 1; -1 when unknown.
    double batteryLevel() const;

    // Set by the window host; posts the orientation notification while it is generated.
    void setPlatformOrientation(DeviceOrientation o);

    // Test overrides; std::nullopt restores the platform's fact.
    void overrideName(std::optional<std::string> v) { name_ = std::move(v); }
    void overrideSystemVersion(std::optional<std::string> v) { systemVersion_ = std::move(v); }
    void overrideIdiom(std::optional<UserInterfaceIdiom> v) { idiom_ = v; }
    void overrideOrientation(std::optional<DeviceOrientation> v) { orientation_ = v; }
    void overrideBatteryState(std::optional<DeviceBatteryState> v) { batteryState_ = v; }
    const std::optional<std::string>& nameOverride() const { return name_; }
    const std::optional<std::string>& systemVersionOverride() const { return systemVersion_; }
    std::optional<UserInterfaceIdiom> idiomOverride() const { return idiom_; }
    // Where power supplies are read (default /sys/class/power_supply).
    void setPowerSupplyPath(std::string path) { powerSupplyPath_ = std::move(path); }

private:
    std::optional<std::string> name_, systemVersion_;
    std::optional<UserInterfaceIdiom> idiom_;
    std::optional<DeviceOrientation> orientation_;
    std::optional<DeviceBatteryState> batteryState_;
    DeviceOrientation platformOrientation_ = DeviceOrientation::Unknown;
    std::string powerSupplyPath_ = "/sys/class/power_supply";
    int orientationNotifications_ = 0;
    bool batteryMonitoring_ = false;
};

// The platform's accessibility setting, with a test override.
bool isReduceTransparencyEnabled();
void overrideReduceTransparency(std::optional<bool> enabled);

} // namespace ui
