#pragma once
// What the display layer reports of each picture it presents (converted and
// handed to the window for its next paint).

#include "platform/media/CMTime.h"

#include <chrono>
#include <cstdint>

namespace media {

struct PresentedFrame {
    std::uint64_t count = 0;  // pictures presented so far, this one included
    std::chrono::steady_clock::time_point enqueued;
    std::chrono::steady_clock::time_point decoded;
    std::chrono::steady_clock::time_point presented;
    CMTime presentationTimeStamp;
    int width = 0, height = 0;  // as decoded
};

} // namespace media
