/*
 * Checks the printf-style format() by comparing its whole output with literal text. The cases run
 * from plain conversions through pointers and null arguments to arguments that do not fit their
 * conversion, and end with %@ on property list values. Described tests re-entry: %@ calls its
 * description(), which calls format() again with %p.
 */
#include "platform/foundation/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>

using foundation::format;
using plist::Value;

namespace {

struct Described {
    std::string description() const { return format("<Described: %p>", this); }
};

} // namespace

TEST(Format, Conversions)
{
    EXPECT_EQ(format("%d FPS", 30), "30 FPS");
    // The minimum is written as a subtraction because 2147483648 does not fit a 32-bit int, so
    // negating that literal would pass a wider type.
    EXPECT_EQ(format("%d", -2147483647 - 1), "-2147483648");
    EXPECT_EQ(format("%u", 4294967295u), "4294967295");
    EXPECT_EQ(format("%zu bytes", std::size_t(1) << 40), "1099511627776 bytes");
    EXPECT_EQ(format("%s and %@", "c text", std::string("object")), "c text and object");
    EXPECT_EQ(format("%@:%u", "127.0.0.1", 23471u), "127.0.0.1:23471");
    EXPECT_EQ(format("100%%"), "100%");
    EXPECT_EQ(format("H264[%d]_%dx%d", 2, 1920, 1080), "H264[2]_1920x1080");
    // Width, flag and precision work together: 3.1 is filled with zeros to five characters, 7 is
    // padded on the right to four, and 255 prints as lower-case hex.
    EXPECT_EQ(format("%05.1f|%-4d|%x", 3.14159, 7, 255u), "003.1|7   |ff");
    EXPECT_EQ(format("%c%c", 'o', 'k'), "ok");
    // std::int64_t may be long or long long depending on the platform, and %lld has to print it
    // either way.
    EXPECT_EQ(format("%lld %ld %hhd", std::int64_t(-1), 2L, 3), "-1 2 3");
}

TEST(Format, PointersAndNulls)
{
    int x = 0;
    char expected[32];
    // The expected text uses %lx because the C library's own %p output is implementation-defined,
    // for null above all.
    std::snprintf(expected, sizeof expected, "0x%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&x)));
    EXPECT_EQ(format("%p", &x), expected);
    EXPECT_EQ(format("%p", static_cast<void*>(nullptr)), "0x0");
    EXPECT_EQ(format("%@", nullptr), "(null)");
    EXPECT_EQ(format("%s", static_cast<const char*>(nullptr)), "(null)");
    EXPECT_EQ(format("[%@]", std::optional<std::string>()), "[(null)]");
    EXPECT_EQ(format("[%@]", std::optional<std::string>("v")), "[v]");

    // %p of an object with a description stays its address, %@ asks for the
    // description; a description may print its own address.
    auto d = std::make_shared<Described>();
    std::string address = format("%p", d.get());
    EXPECT_EQ(format("%@", d), "<Described: " + address + ">");
    EXPECT_EQ(format("%@", d.get()), "<Described: " + address + ">");
    EXPECT_EQ(format("%@", std::shared_ptr<Described>()), "(null)");
}

TEST(Format, ArgumentMismatchesDoNoHarm)
{
    EXPECT_EQ(format("%d and %d", 1), "1 and ");         // missing argument
    EXPECT_EQ(format("%d", 1, 2, 3), "1");               // extra ones ignored
    EXPECT_EQ(format("%d", "text"), "text");             // written as an object
    EXPECT_EQ(format("%s", 12), "12");
    EXPECT_EQ(format("%@ %@", 5, 2.5), "5 2.5");
    EXPECT_EQ(format("trailing %"), "trailing %");
    // An unknown conversion is copied as it stands, even with an argument at hand.
    EXPECT_EQ(format("%y", 1), "%y");
}

TEST(Format, ObjectDescriptions)
{
    EXPECT_EQ(format("%@", Value("plain")), "plain");
    EXPECT_EQ(format("%@", Value(-3)), "-3");
    EXPECT_EQ(format("%@", Value(true)), "1");
    // Data prints as hex with a space after the fourth byte.
    EXPECT_EQ(format("%@", Value(plist::Data{0xde, 0xad, 0xbe, 0xef, 0x01})), "<deadbeef 01>");
    // 86400 + 3661 seconds is one day, one hour, one minute and one second after the start of 2001
    // in UTC.
    EXPECT_EQ(format("%@", plist::Date::sinceReferenceDate(86400 + 3661)), "2001-01-02 01:01:01 +0000");
    // DeviceLocked stands bare while "a b" gets quotes for its space. The nested array is indented
    // one step further and closes at the indent of its key.
    EXPECT_EQ(format("%@", Value::dictionary({{"eventName", Value("DeviceLocked")}, {"n", Value::array({Value(1), Value("a b")})}})),
              "{\n    eventName = DeviceLocked;\n    n = (\n        1,\n        \"a b\"\n    );\n}");
}
