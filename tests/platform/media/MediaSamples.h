#pragma once
// Samples for the display layer straight from the test desktop's encoders:
// an H.264 picture's slices, each behind a 4-byte big-endian length, with a
// format description from the SPS and PPS of the last key frame; a JPEG
// picture's bytes. Every sample lasts 1/60 s and is marked display-immediately.
// Used by the media tests and benchmarks.

#include "desktop/PictureEncoder.h"
#include "platform/media/CMSampleBuffer.h"

#include <cstdint>
#include <vector>

namespace vell::testing {

class H264Samples {
public:
    // Null until a key frame gave the parameter sets, or for a picture without slices.
    media::CMSampleBufferRef make(const EncodedPicture& picture, media::CMTime presentationTime = media::kCMTimeZero);
    const media::CMVideoFormatDescriptionRef& formatDescription() const { return format_; }

private:
    media::CMVideoFormatDescriptionRef format_;
};

media::CMSampleBufferRef jpegSample(const std::vector<std::uint8_t>& jpeg, int width, int height,
                                    media::CMTime presentationTime = media::kCMTimeZero);

// The sample's bytes in a new sample of the given format (null: none), for
// damaged and mislabelled samples.
media::CMSampleBufferRef sampleWithBytes(const std::vector<std::uint8_t>& bytes,
                                         const media::CMVideoFormatDescriptionRef& format);

} // namespace vell::testing
