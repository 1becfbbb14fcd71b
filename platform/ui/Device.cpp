/*
 * Answers questions about the device from the host system, with optional overrides consulted ahead
 * of the host's facts. Name and version come from the host name and the os-release file, the idiom
 * from the main screen's size, and battery facts from small files read afresh on each call.
 * Orientation is pushed in from outside and announced only while at least one begin call is
 * outstanding.
 */
#include "platform/ui/Device.h"

#include "platform/ui/Notifications.h"
#include "platform/ui/Screen.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

namespace ui {

const char* const DeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";
const char* const DeviceBatteryStateDidChangeNotification = "UIDeviceBatteryStateDidChangeNotification";

namespace {

// Parses KEY=value lines into a map, skipping comments and lines without "=". A later duplicate
// key overwrites the earlier one.
std::map<std::string, std::string> osRelease()
{
    std::map<std::string, std::string> out;
    std::ifstream in("/etc/os-release");
    if (!in)
        in.open("/usr/lib/os-release");
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos || line[0] == '#')
            continue;
        std::string value = line.substr(eq + 1);
        // Strips one matching pair of quotes; the size check keeps a lone quote character from
        // counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        out[line.substr(0, eq)] = value;
    }
    return out;
}

std::string readLine(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
}

std::optional<bool> g_reduceTransparency;

} // namespace

Device& Device::currentDevice()
{
    static Device device;
    return device;
}

std::string Device::name() const
{
    if (name_)
        return *name_;
    // One byte is withheld from gethostname, so the zeroed buffer stays terminated even if a long
    // name is cut.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return "localhost";
    return host;
}

std::string Device::systemName() const
{
    auto os = osRelease();
    return os.count("NAME") ? os["NAME"] : "Linux";
}

std::string Device::systemVersion() const
{
    if (systemVersion_)
        return *systemVersion_;
    auto os = osRelease();
    if (os.count("VERSION_ID"))
        return os["VERSION_ID"];
    return os.count("VERSION") ? os["VERSION"] : "";
}

std::string Device::model() const { return userInterfaceIdiom() == UserInterfaceIdiom::Pad ? "iPad" : "iPhone"; }

DeviceOrientation Device::orientation() const { return orientation_.value_or(platformOrientation_); }

void Device::beginGeneratingDeviceOrientationNotifications() { ++orientationNotifications_; }

void Device::endGeneratingDeviceOrientationNotifications()
{
    // The count stops at zero, so an extra end call cannot cancel a later begin.
    if (orientationNotifications_ > 0)
        --orientationNotifications_;
}

void Device::setPlatformOrientation(DeviceOrientation o)
{
    if (o == platformOrientation_)
        return;
    // Stored before posting, and stored even while notifications are off, so the latest value is
    // there for later reads.
    platformOrientation_ = o;
    if (isGeneratingDeviceOrientationNotifications())
        postNotification(DeviceOrientationDidChangeNotification, this);
}

UserInterfaceIdiom Device::userInterfaceIdiom() const
{
    if (idiom_)
        return *idiom_;
    Size s = Screen::mainScreen().bounds().size;
    // The shorter side decides, so rotation does not change the idiom: 1024 by 768 is Pad either
    // way round.
    return std::min(s.width, s.height) >= 768 ? UserInterfaceIdiom::Pad : UserInterfaceIdiom::Phone;
}

DeviceBatteryState Device::batteryState() const
{
    // Checked before the override, so an overridden state also reads Unknown until monitoring is
    // enabled.
    if (!batteryMonitoring_)
        return DeviceBatteryState::Unknown;
    if (batteryState_)
        return *batteryState_;
    namespace fs = std::filesystem;
    std::error_code ec;
    bool mainsOnline = false;
    std::string status;
    bool battery = false;
    // With the error code, a directory that cannot be opened gives an empty loop, and the result
    // is Unknown.
    for (auto& entry : fs::directory_iterator(powerSupplyPath_, ec)) {
        std::string type = readLine(entry.path() / "type");
        if (type == "Mains" || type == "USB")
            mainsOnline = mainsOnline || readLine(entry.path() / "online") == "1";
        else if (type == "Battery" && !battery) {
            // Only the first battery listed supplies the status, while any one online supply is
            // enough to set mainsOnline.
            battery = true;
            status = readLine(entry.path() / "status");
        }
    }
    if (!battery)
        return DeviceBatteryState::Unknown;
    if (status == "Charging")
        return DeviceBatteryState::Charging;
    if (status == "Full")
        return DeviceBatteryState::Full;
    if (status == "Discharging")
        return DeviceBatteryState::Unplugged;
    if (status == "Not charging")  // on power, held below full
        return mainsOnline ? DeviceBatteryState::Full : DeviceBatteryState::Unplugged;
    return DeviceBatteryState::Unknown;
}

double Device::batteryLevel() const
{
    if (!batteryMonitoring_)
        return -1;
    namespace fs = std::filesystem;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(powerSupplyPath_, ec))
        if (readLine(entry.path() / "type") == "Battery") {
            std::string c = readLine(entry.path() / "capacity");
            try {
                // A capacity of "87" gives 0.87. Empty or non-numeric text makes stod throw, which
                // is reported as -1.
                return std::clamp(std::stod(c) / 100.0, 0.0, 1.0);
            } catch (...) {
                return -1;
            }
        }
    return -1;
}

bool isReduceTransparencyEnabled() { return g_reduceTransparency.value_or(false); }
void overrideReduceTransparency(std::optional<bool> enabled) { g_reduceTransparency = enabled; }

} // namespace ui
