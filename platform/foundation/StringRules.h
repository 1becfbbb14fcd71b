#pragma once
// The platform's rules for reading numbers and truth values out of text and
// for ordering version-like strings.

#include <cstdint>
#include <string_view>

namespace foundation {

enum class ComparisonResult { OrderedAscending = -1, OrderedSame = 0, OrderedDescending = 1 };

// Character by character, except that runs of decimal digits compare by their
// value: "1.0.10" orders after "1.0.9", "08" is the same as "8". A string that
// is a prefix of the other orders first.
ComparisonResult compareNumeric(std::string_view a, std::string_view b);

// Leading white space skipped, an optional sign, then decimal digits up to the
// first other character; 0 when no digit follows; the nearest limit when the
// number does not fit.
std::int32_t intValue(std::string_view s);
std::int64_t integerValue(std::string_view s);

// After leading white space, an optional sign and any zeros: true when the
// next character is 'Y', 'y', 'T', 't' or a digit 1 to 9 ("YES", "true", "1",
// "-007"); false otherwise. Whatever follows is ignored.
bool boolValue(std::string_view s);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
// no sequence cut short.
bool isValidUTF8(std::string_view s);

} // namespace foundation
