#pragma once
// Status codes and small shared types of the media layer.
//
// Creation functions report through an OSStatus (noErr or a negative code)
// and hand their object out through an out-parameter, so that a caller can
// keep "no object" and "why" apart. Objects are shared: a Ref is a
// std::shared_ptr, and releasing one is letting it go.

#include <cstdint>

namespace media {

using OSStatus = std::int32_t;
using CMItemCount = long;
using FourCharCode = std::uint32_t;

constexpr OSStatus noErr = 0;
constexpr OSStatus kCMInvalidParameterError = -1;   // a null, empty or out-of-range argument
constexpr OSStatus kCMParameterSetParseError = -2;  // H.264 parameter sets that do not parse
constexpr OSStatus kCMAllocationError = -3;         // memory could not be had
constexpr OSStatus kCMSampleSizeError = -4;         // sample sizes do not fit the data

// 'abcd' without multi-character literals.
constexpr FourCharCode fourCharCode(const char (&code)[5])
{
    return (FourCharCode(std::uint8_t(code[0])) << 24) | (FourCharCode(std::uint8_t(code[1])) << 16) |
           (FourCharCode(std::uint8_t(code[2])) << 8) | FourCharCode(std::uint8_t(code[3]));
}

} // namespace media
