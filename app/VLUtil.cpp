/*
 * Identifies the device by its machine string and answers questions about it. hardwareString()
 * gets the string from the system and swaps in a simulator name where needed; the readable name
 * and the blur answer are then looked up from that result. The lookups take their input as
 * arguments, so they can be run for any device. The large iPad Pro is also recognised by its
 * screen, which covers models that have no table row.
 */
#include "app/VLUtil.h"

#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <sys/utsname.h>

namespace {

struct Model {
    std::string_view identifier;
    std::string_view name;
};

// Compared top down; the first match wins. Two identifiers of one row are two
// entries with the same name.
constexpr Model kModels[] = {
    {"iPhone1,1", "iPhone 1G"},
    {"iPhone1,2", "iPhone 3G"},
    {"iPhone2,1", "iPhone 3GS"},
    {"iPhone3,1", "iPhone 4 (GSM)"},
    {"iPhone3,2", "iPhone 4 (GSM Rev A)"},
    {"iPhone3,3", "iPhone 4 (CDMA)"},
    {"iPhone4,1", "iPhone 4S"},
    {"iPhone5,1", "iPhone 5 (GSM)"},
    {"iPhone5,2", "iPhone 5 (Global)"},
    {"iPhone5,3", "iPhone 5c (GSM)"},
    {"iPhone5,4", "iPhone 5c (Global)"},
    {"iPhone6,1", "iPhone 5s (GSM)"},
    {"iPhone6,2", "iPhone 5s (Global)"},
    {"iPhone7,2", "iPhone 6"},
    {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone8,1", "iPhone 6s"},
    {"iPhone8,2", "iPhone 6s Plus"},
    {"iPhone8,4", "iPhone SE"},
    {"iPhone9,1", "iPhone 7"},
    {"iPhone9,3", "iPhone 7"},
    {"iPhone9,2", "iPhone 7 Plus"},
    {"iPhone9,4", "iPhone 7 Plus"},
    {"iPad1,1", "iPad 1G"},
    {"iPad2,1", "iPad 2 (Wi-Fi)"},
    {"iPad2,2", "iPad 2 (GSM)"},
    {"iPad2,3", "iPad 2 (CDMA)"},
    {"iPad2,4", "iPad 2 (Rev A)"},
    {"iPad3,1", "iPad 3 (Wi-Fi)"},
    {"iPad3,2", "iPad 3 (GSM)"},
    {"iPad3,3", "iPad 3 (Global)"},
    {"iPad3,4", "iPad 4 (Wi-Fi)"},
    {"iPad3,5", "iPad 4 (GSM)"},
    {"iPad3,6", "iPad 4 (Global)"},
    {"iPad4,1", "iPad Air (Wi-Fi)"},
    {"iPad4,2", "iPad Air (Cellular)"},
    {"iPad5,3", "iPad Air 2 (Wi-Fi)"},
    {"iPad5,4", "iPad Air 2 (Cellular)"},
    {"iPad6,7", "iPad Pro"},
    {"iPad6,8", "iPad Pro (Cellular)"},
    {"iPad6,3", "iPad Pro (9.7)"},
    {"iPad6,4", "iPad Pro (9.7, Cellular)"},
    {"iPad5,1", "iPad mini 4G"},
    {"iPad5,2", "iPad mini 4G"},
    {"iPad2,5", "iPad mini 1G (Wi-Fi)"},
    {"iPad2,6", "iPad mini 1G (GSM)"},
    {"iPad2,7", "iPad mini 1G (Global)"},
    {"iPad4,4", "iPad mini 2G (Wi-Fi)"},
    {"iPad4,5", "iPad mini 2G (Cellular)"},
    {"iPad4,7", "iPad mini 3G (Wi-Fi)"},
    {"iPad4,8", "iPad mini 3G (Cellular)"},
    {"iPad4,9", "iPad mini 3G (Cellular)"},
    {"iPod1,1", "iPod touch 1G"},
    {"iPod2,1", "iPod touch 2G"},
    {"iPod3,1", "iPod touch 3G"},
    {"iPod4,1", "iPod touch 4G"},
    {"iPod5,1", "iPod touch 5G"},
    {"AppleTV2,1", "Apple TV 2G"},
    {"AppleTV3,1", "Apple TV 3"},
    {"AppleTV3,2", "Apple TV 3 (2013)"},
};

// A list of exclusions: an identifier not found here, including a newer model, a simulator name or
// an empty string, counts as supporting blur. Entries match whole strings, so "iPad" does not
// cover "iPad4,1".
constexpr std::string_view kNoBlur[] = {
    "iPad", "iPad1,1", "iPhone1,1", "iPhone1,2", "iPhone2,1", "iPhone3,1", "iPhone3,2",
    "iPhone3,3", "iPod1,1", "iPod2,1", "iPod2,2", "iPod3,1", "iPod4,1", "iPad2,1",
    "iPad2,2", "iPad2,3", "iPad2,4", "iPad3,1", "iPad3,2", "iPad3,3",
};

std::string machine()
{
    utsname u{};
    // On failure the empty string passes through the lookups unchanged, and the readable name is
    // empty as well.
    if (::uname(&u) != 0) return {};
    return u.machine;
}

bool isPadIdiom() { return ui::Device::currentDevice().userInterfaceIdiom() == ui::UserInterfaceIdiom::Pad; }

} // namespace

std::string VLUtil::hardwareStringForMachine(const std::string& m, double screenWidth)
{
    // "i386" is caught by its ending, "x86_64" needs its own comparison. The size test must come
    // first, since size() - 2 would wrap for a shorter string and compare would throw.
    const bool simulator = m == "x86_64" || (m.size() >= 2 && m.compare(m.size() - 2, 2, "86") == 0);
    if (!simulator) return m;
    return screenWidth < 768 ? "iPhone Simulator" : "iPad Simulator";
}

std::string VLUtil::readableNameForIdentifier(const std::string& identifier)
{
    for (const Model& model : kModels)
        if (model.identifier == identifier) return std::string(model.name);
    // Simulator names have no row and come back from here as they are.
    return identifier;
}

bool VLUtil::supportBlurForIdentifier(const std::string& identifier)
{
    return std::find(std::begin(kNoBlur), std::end(kNoBlur), identifier) == std::end(kNoBlur);
}

std::string VLUtil::hardwareString()
{
    const std::string m = machine();
    // The screen is read only for the simulator, as the rule needs it only there.
    const bool simulator = hardwareStringForMachine(m, 0) != m;
    return hardwareStringForMachine(m, simulator ? ui::Screen::mainScreen().bounds().width() : 0);
}

std::string VLUtil::hardwareStringReadable() { return readableNameForIdentifier(hardwareString()); }

bool VLUtil::supportBlur() { return supportBlurForIdentifier(hardwareString()); }

bool VLUtil::isIPad() { return isPadIdiom(); }

bool VLUtil::isIPadPro()
{
    // rfind with position 0 can match only at the start, so this is a prefix test; it accepts
    // "iPad Pro (9.7)" as well as "iPad Pro".
    if (hardwareStringReadable().rfind("iPad Pro", 0) == 0) return true;
    return isIPadPro1366();
}

bool VLUtil::isIPadPro1366()
{
    const ui::Screen& screen = ui::Screen::mainScreen();
    const double scale = screen.nativeScale();
    // Guards the divisions below against a zero scale, and against NaN through the negated form.
    if (!(scale > 0)) return false;
    // Native pixels divided by the native scale give points: 2048 x 2732 at scale 2 is 1024 x
    // 1366. Native bounds are fixed to portrait, so turning the device does not swap the sides.
    const double width = screen.nativeBounds().width() / scale;
    const double height = screen.nativeBounds().height() / scale;
    const double eps = std::numeric_limits<double>::epsilon();
    // The tolerance is smaller than the gap between neighbouring doubles at these sizes, so both
    // sides must match exactly. The idiom test keeps out other devices with a screen of the same
    // size.
    return isPadIdiom() && std::fabs(height - 1366) < eps && std::fabs(width - 1024) < eps;
}
