/*
 * Checks the rules for reading and comparing numbers in text: ordering of version-like strings,
 * leading integers and truth values. Each test walks a table of inputs and expected results and
 * puts the input into the failure message. The tables mix ordinary text with the edges, such as
 * missing digits, signs, leading zeros and numbers out of range.
 */
#include "platform/foundation/StringRules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace foundation;

// Runs of digits compare by their numeric value, so 1.0.10 comes after 1.0.9, while character
// order would put it before. Leading zeros do not count, and a string that ends first is the lower
// one, as 8.0 is below 8.0.1.
TEST(StringRules, NumericCompare)
{
    constexpr auto A = ComparisonResult::OrderedAscending;
    constexpr auto S = ComparisonResult::OrderedSame;
    constexpr auto D = ComparisonResult::OrderedDescending;
    struct Case {
        const char* a;
        const char* b;
        ComparisonResult expected;
    } cases[] = {
        {"1.0.10", "1.0.9", D},
        {"1.0.2", "1.0.3", A},
        {"1.0.3", "1.0.3", S},
        {"7.1.2", "8.0", A},
        {"10.0", "8.0", D},
        {"8.0", "8.0.1", A},
        {"08", "8", S},
        {"1.00", "1.0", S},
        {"99999999999999999999999", "100000000000000000000000", A},  // beyond 64 bits
        {"a2", "a10", A},
        {"abc", "abd", A},
        {"", "", S},
        {"", "0", A},
        {"1a", "1", D},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareNumeric(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // The reverse ordering is the mirror image.
        EXPECT_EQ(static_cast<int>(compareNumeric(c.b, c.a)), -static_cast<int>(c.expected)) << c.b << " vs " << c.a;
    }
}

// Leading white space is skipped, then come one optional sign and the digits up to the first other
// character. Without digits right after the sign the result is 0, so "- 5" gives 0 and not -5.
// Values out of range clamp to the nearer limit.
TEST(StringRules, IntValue)
{
    constexpr auto max32 = std::numeric_limits<std::int32_t>::max();
    constexpr auto min32 = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"30", 30},
        {"  \t\n42", 42},
        {"-17", -17},
        {"+5", 5},
        {"12abc", 12},
        {"3.9", 3},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"- 5", 0},
        {"2147483647", max32},
        {"2147483648", max32},
        {"99999999999999999999", max32},
        {"-2147483648", min32},
        {"-2147483649", min32},
        {"0000000000000000000000000007", 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(intValue(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(integerValue("9223372036854775808"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(integerValue("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(integerValue("-9223372036854775809"), std::numeric_limits<std::int64_t>::min());
    // 2^32 does not fit 32 bits, so this fails if integerValue() ever goes through intValue().
    EXPECT_EQ(integerValue("4294967296"), 4294967296);
}

// White space, a sign and zeros are passed over, and the next character decides: Y or T in either
// case, or a digit from 1 to 9, means true. "-007" is true for its 7 and "Yellow" for its Y, while
// the x in "0x1" ends the search with false.
TEST(StringRules, BoolValue)
{
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"YES", true}, {"yes", true},  {"Y", true},    {"true", true},  {"T", true},   {"1", true},
        {"9", true},   {" 1", true},   {"-007", true}, {"+1", true},    {"0001", true}, {"Yellow", true},
        {"NO", false}, {"no", false},  {"false", false}, {"0", false},  {"000", false}, {"", false},
        {"-0", false}, {"  ", false},  {"x1", false},  {"0x1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(boolValue(c.text), c.expected) << '"' << c.text << '"';
}
