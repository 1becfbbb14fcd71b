#pragma once
// A rational time: value / timescale seconds, or invalid.

#include <cstdint>

namespace media {

struct CMTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
    bool valid = false;

    bool operator==(const CMTime&) const = default;
};

inline constexpr CMTime CMTimeMake(std::int64_t value, std::int32_t timescale)
{
    return CMTime{value, timescale, timescale > 0};
}

inline constexpr CMTime kCMTimeZero{0, 1, true};
inline constexpr CMTime kCMTimeInvalid{};

inline constexpr bool CMTIME_IS_VALID(const CMTime& t) { return t.valid; }
inline constexpr bool CMTIME_IS_INVALID(const CMTime& t) { return !t.valid; }

// Seconds as a double; 0 for an invalid time.
double CMTimeGetSeconds(const CMTime& time);
// seconds as a time of the given timescale, rounded toward zero.
CMTime CMTimeMakeWithSeconds(double seconds, std::int32_t preferredTimescale);
// -1, 0 or 1; invalid times order before every valid one.
int CMTimeCompare(const CMTime& a, const CMTime& b);

} // namespace media
