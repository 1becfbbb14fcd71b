#pragma once
// A point in time, kept as seconds since the reference date (2001-01-01 00:00
// UTC), as property-list dates store it.

#include <compare>

namespace foundation {

class Date {
public:
    // Seconds from 1970-01-01 to the reference date.
    static constexpr double kTimeIntervalSince1970 = 978307200.0;

    constexpr Date() = default;  // the reference date
    static Date now();
    static constexpr Date sinceReferenceDate(double seconds) { return Date(seconds); }
    static constexpr Date since1970(double seconds) { return Date(seconds - kTimeIntervalSince1970); }

    constexpr double timeIntervalSinceReferenceDate() const { return seconds_; }
    constexpr double timeIntervalSince1970() const { return seconds_ + kTimeIntervalSince1970; }
    // Positive when this date is later than `other`.
    constexpr double timeIntervalSinceDate(Date other) const { return seconds_ - other.seconds_; }
    constexpr Date addingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }

    constexpr auto operator<=>(const Date&) const = default;

private:
    constexpr explicit Date(double seconds) : seconds_(seconds) {}
    double seconds_ = 0;
};

} // namespace foundation
