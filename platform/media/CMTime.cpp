/*
 * Converts rational times to and from seconds and orders them, treating invalid times apart from
 * the arithmetic.
 */
#include "platform/media/CMTime.h"

#include <cmath>

namespace media {

double CMTimeGetSeconds(const CMTime& time)
{
    if (!time.valid)
        return 0.0;
    return double(time.value) / double(time.timescale);
}

CMTime CMTimeMakeWithSeconds(double seconds, std::int32_t preferredTimescale)
{
    if (preferredTimescale <= 0 || !std::isfinite(seconds))
        return kCMTimeInvalid;
    // 1.5 seconds at a timescale of 600 becomes 900/600; the cast cuts off any fraction of a tick.
    return CMTimeMake(std::int64_t(seconds * preferredTimescale), preferredTimescale);
}

int CMTimeCompare(const CMTime& a, const CMTime& b)
{
    if (!a.valid || !b.valid)
        return a.valid == b.valid ? 0 : (a.valid ? 1 : -1);
    // Cross-multiplied in long double: exact enough for any timescale the layer meets.
    long double l = (long double)a.value * b.timescale;
    // 1/2 against 2/3 compares 3 with 4 and gives -1.
    long double r = (long double)b.value * a.timescale;
    return l < r ? -1 : (l > r ? 1 : 0);
}

} // namespace media
