#pragma once
// Turns picture data into samples the way the device's video pipeline does:
// it finds the SPS and PPS of a key frame by their start codes, builds the
// format description from them (NAL unit length 4) and copies the slice bytes
// after the 5-byte unit prefix into a sample that lasts 1/60 s and is marked
// display-immediately. Tests and benchmarks use it to check the desktop's
// layout against the device's reading of it, and to feed a display layer.

#include "platform/media/CMSampleBuffer.h"

#include <cstdint>

namespace vell::testing {

class DevicePictureReader {
public:
    // Null when the picture yields no sample; wantsFlush() then says whether
    // the device would have flushed its layer (no format description).
    media::CMSampleBufferRef h264(const std::uint8_t* data, std::uint32_t size);
    // JPEG: the description is made once, for width × height.
    media::CMSampleBufferRef jpeg(const std::uint8_t* data, std::uint32_t size, int width = 1024,
                                  int height = 768);

    const media::CMVideoFormatDescriptionRef& formatDescription() const { return format_; }
    void reset() { format_.reset(); }
    bool wantsFlush() const { return wantsFlush_; }

private:
    media::CMSampleBufferRef makeSample(const std::uint8_t* bytes, std::size_t size);

    media::CMVideoFormatDescriptionRef format_;
    bool wantsFlush_ = false;
};

} // namespace vell::testing
