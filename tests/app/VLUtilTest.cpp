/*
 * Checks how the device helpers turn a machine identifier into a readable name, a simulator name
 * and a yes or no for blur. The variants that take the identifier as an argument are run through
 * tables, which works the same on any machine. The variants without arguments depend on the host
 * and the screen, so they are compared with the first kind under a screen size set by the test.
 * Pad detection is tested in the same way, with the idiom and screen replaced.
 */
#include "app/VLUtil.h"

#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"

#include "platform/ui/ScopedOverrides.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace {

// The match must be exact, including case, and an identifier without a row comes back unchanged,
// so even an empty string has a defined result.
TEST(VLUtil, ReadableNames)
{
    struct Row { const char* identifier; const char* name; };
    const Row rows[] = {
        {"iPhone1,1", "iPhone 1G"},           // first row
        {"AppleTV3,2", "Apple TV 3 (2013)"},  // last row
        {"iPhone7,2", "iPhone 6"},            // out of numeric order in the table
        {"iPhone7,1", "iPhone 6 Plus"},
        {"iPhone9,1", "iPhone 7"},            // rows with two identifiers
        {"iPhone9,3", "iPhone 7"},
        {"iPhone9,4", "iPhone 7 Plus"},
        {"iPad5,2", "iPad mini 4G"},
        {"iPad4,9", "iPad mini 3G (Cellular)"},
        {"iPad6,7", "iPad Pro"},
        {"iPad6,4", "iPad Pro (9.7, Cellular)"},
        {"iPad2,4", "iPad 2 (Rev A)"},
        {"iPod5,1", "iPod touch 5G"},
        // Not in the table: the identifier itself.
        {"iPod2,2", "iPod2,2"},
        {"iPad", "iPad"},
        {"iPad13,4", "iPad13,4"},
        {"ipad6,7", "ipad6,7"},  // case matters
        {"iPhone Simulator", "iPhone Simulator"},
        {"iPad Simulator", "iPad Simulator"},
        {"", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(VLUtil::readableNameForIdentifier(r.identifier), r.name) << r.identifier;
}

// Support is the default and only the listed old models lack it, so unknown identifiers count as
// supported. The limit runs inside model families: iPad2,4 and iPad3,3 lack blur, iPad2,5 and
// iPad3,4 have it. Comparing only the number before the comma would therefore go wrong.
TEST(VLUtil, BlurSupport)
{
    for (const char* old : {"iPad", "iPad1,1", "iPhone1,1", "iPhone1,2", "iPhone2,1", "iPhone3,1", "iPhone3,2",
                            "iPhone3,3", "iPod1,1", "iPod2,1", "iPod2,2", "iPod3,1", "iPod4,1", "iPad2,1", "iPad2,2",
                            "iPad2,3", "iPad2,4", "iPad3,1", "iPad3,2", "iPad3,3"})
        EXPECT_FALSE(VLUtil::supportBlurForIdentifier(old)) << old;
    for (const char* newer : {"iPad3,4", "iPhone4,1", "iPod5,1", "iPad2,5", "iPad6,7", "iPad13,4", "iPad Simulator",
                              "iPhone Simulator", "x86_64", "aarch64", "ipad"})
        EXPECT_TRUE(VLUtil::supportBlurForIdentifier(newer)) << newer;
}

TEST(VLUtil, MachineAndSimulatorNames)
{
    // The width matters only for the exact names x86_64, i386 and i686. From 768 up they become
    // the iPad simulator, and 767.9 is still the iPhone one.
    struct Case { const char* machine; double width; const char* expected; };
    const Case cases[] = {
        {"x86_64", 320, "iPhone Simulator"}, {"x86_64", 767.9, "iPhone Simulator"},
        {"x86_64", 768, "iPad Simulator"},   {"i386", 1024, "iPad Simulator"},
        {"i686", 320, "iPhone Simulator"},   {"iPhone8,1", 320, "iPhone8,1"},
        {"aarch64", 1024, "aarch64"},        {"x86_64_v2", 1024, "x86_64_v2"},
    };
    for (const Case& c : cases) EXPECT_EQ(VLUtil::hardwareStringForMachine(c.machine, c.width), c.expected) << c.machine;

    // The real call reads uname and, on an Intel machine, the main screen.
    utsname u{};
    ASSERT_EQ(::uname(&u), 0);
    ui::ScopedScreenOverride screen;
    // One width lies on each side of 768, so an Intel host goes through both simulator names. On
    // other hosts the result is the same for both.
    for (double width : {600.0, 1366.0}) {
        screen.setSize(ui::Size{width, 700});
        EXPECT_EQ(VLUtil::hardwareString(), VLUtil::hardwareStringForMachine(u.machine, width));
        EXPECT_EQ(VLUtil::hardwareStringReadable(), VLUtil::readableNameForIdentifier(VLUtil::hardwareString()));
        EXPECT_EQ(VLUtil::supportBlur(), VLUtil::supportBlurForIdentifier(VLUtil::hardwareString()));
    }
}

TEST(VLUtil, PadKindAndNativeSize)
{
    ui::ScopedDeviceOverride device;
    ui::ScopedScreenOverride screen;
    // The large Pro is recognized by pad idiom and a 1366 by 1024 size together, in either
    // orientation and at either scale.
    struct Case { ui::UserInterfaceIdiom idiom; ui::Size size; double scale; bool pad, pro1366; };
    const Case cases[] = {
        {ui::UserInterfaceIdiom::Pad, {1366, 1024}, 2, true, true},   // landscape: native bounds are portrait
        {ui::UserInterfaceIdiom::Pad, {1024, 1366}, 1, true, true},
        {ui::UserInterfaceIdiom::Pad, {1024, 768}, 2, true, false},
        {ui::UserInterfaceIdiom::Phone, {1366, 1024}, 2, false, false},  // the size alone is not enough
    };
    for (const Case& c : cases) {
        device.setIdiom(c.idiom);
        screen.setSize(c.size);
        screen.setScale(c.scale);
        EXPECT_EQ(VLUtil::isIPad(), c.pad);
        EXPECT_EQ(VLUtil::isIPadPro1366(), c.pro1366);
        // This machine's identifier names no iPad Pro, so the native size decides.
        if (VLUtil::hardwareStringReadable().rfind("iPad Pro", 0) != 0) {
            EXPECT_EQ(VLUtil::isIPadPro(), c.pro1366);
        }
    }
}

} // namespace
