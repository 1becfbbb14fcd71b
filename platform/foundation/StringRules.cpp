/*
 * Parses integers and truth values from the front of a text, orders strings that contain numbers,
 * and checks UTF-8, by scanning forward without allocating. Both integer readers share one
 * accumulator and differ in the limits they pass to it. The truth-value reader skips the same
 * white space but never builds a number, so a long run of digits cannot overflow it. No state is
 * kept between calls.
 */
#include "platform/foundation/StringRules.h"

#include <limits>

namespace foundation {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::size_t skipSpace(std::string_view s, std::size_t i = 0)
{
    while (i < s.size() && isSpace(s[i]))
        ++i;
    return i;
}

// The value, sign applied, clamped to [min, max].
std::int64_t readInteger(std::string_view s, std::int64_t min, std::int64_t max)
{
    std::size_t i = skipSpace(s);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // Accumulate toward the limit of the sign so that the minimum itself fits.
    const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
    std::uint64_t v = 0;
    bool clamped = false;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        auto d = static_cast<std::uint64_t>(s[i] - '0');
        // Tests v * 10 + d > limit without forming the product, which could wrap. With limit
        // 2147483647 and v 214748364, digit 7 passes because (limit - 7) / 10 is 214748364; digit
        // 8 gives 214748363 and clamps.
        if (v > (limit - d) / 10) {
            clamped = true;
            break;
        }
        v = v * 10 + d;
    }
    if (clamped)
        return negative ? min : max;
    // Negated as unsigned because 2^63, the magnitude of the 64-bit minimum, has no positive
    // signed form; 0 - 2^63 wraps to the bits of that minimum.
    return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

} // namespace

ComparisonResult compareNumeric(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Zeros go before the run lengths are compared. A run of nothing but zeros becomes
            // empty, so "0" and "00" are equal.
            while (i < a.size() && a[i] == '0')
                ++i;
            while (j < b.size() && b[j] == '0')
                ++j;
            std::size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            // Without leading zeros the longer run is the larger number.
            if (ei - i != ej - j)
                return ei - i < ej - j ? ComparisonResult::OrderedAscending : ComparisonResult::OrderedDescending;
            // At equal length, text order is numeric order, so runs too long for an integer type
            // still compare correctly.
            if (int c = a.substr(i, ei - i).compare(b.substr(j, ej - j)); c != 0)
                return c < 0 ? ComparisonResult::OrderedAscending : ComparisonResult::OrderedDescending;
            i = ei;
            j = ej;
            continue;
        }
        // Compared as unsigned, so bytes from 0x80 up order after ASCII even where char is signed.
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
        if (x != y)
            return x < y ? ComparisonResult::OrderedAscending : ComparisonResult::OrderedDescending;
        ++i;
        ++j;
    }
    bool aLeft = i < a.size(), bLeft = j < b.size();
    if (aLeft == bLeft)
        return ComparisonResult::OrderedSame;
    return aLeft ? ComparisonResult::OrderedDescending : ComparisonResult::OrderedAscending;
}

std::int32_t intValue(std::string_view s)
{
    return static_cast<std::int32_t>(
        readInteger(s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int64_t integerValue(std::string_view s)
{
    return readInteger(s, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

bool boolValue(std::string_view s)
{
    std::size_t i = skipSpace(s);
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    while (i < s.size() && s[i] == '0')
        ++i;
    // Reached by "", a lone sign and "000".
    if (i == s.size())
        return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool isValidUTF8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The bytes left include the lead byte, so they must exceed the continuation count before
        // s[i + k] is read.
        if (s.size() - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (cc & 0x3F);
        }
        // Smallest code point allowed for each continuation count; entry 0 only fills the index.
        // C0 80 decodes to 0, below 0x80, and is refused as overlong.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

} // namespace foundation
