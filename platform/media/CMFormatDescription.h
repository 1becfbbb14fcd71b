#pragma once
// Video format descriptions: what a stream of samples is (codec, picture size)
// and, for H.264, the parameter sets its decoder is configured with.
//
// A description is immutable once made and may be shared between threads.
// H.264 parameter sets are whole NAL units as the decoder takes them (header
// byte included, emulation-prevention bytes in place); samples that carry the
// description hold length-prefixed NAL units whose length field is
// NALUnitHeaderLength bytes wide, big-endian.

#include "platform/media/CMBase.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace media {

using CMVideoCodecType = FourCharCode;
constexpr CMVideoCodecType kCMVideoCodecType_H264 = fourCharCode("avc1");
constexpr CMVideoCodecType kCMVideoCodecType_JPEG = fourCharCode("jpeg");

struct CMVideoDimensions {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const CMVideoDimensions&) const = default;
};

class CMVideoFormatDescription {
public:
    CMVideoCodecType codecType() const { return codecType_; }
    CMVideoDimensions dimensions() const { return dimensions_; }
    // H.264 only: the parameter sets in the order given, and the length-field width.
    const std::vector<std::vector<std::uint8_t>>& parameterSets() const { return parameterSets_; }
    int NALUnitHeaderLength() const { return nalUnitHeaderLength_; }

    CMVideoFormatDescription(CMVideoCodecType codecType, CMVideoDimensions dimensions,
                             std::vector<std::vector<std::uint8_t>> parameterSets, int nalUnitHeaderLength);

private:
    CMVideoCodecType codecType_;
    CMVideoDimensions dimensions_;
    std::vector<std::vector<std::uint8_t>> parameterSets_;
    int nalUnitHeaderLength_;
};

using CMVideoFormatDescriptionRef = std::shared_ptr<const CMVideoFormatDescription>;
using CMFormatDescriptionRef = CMVideoFormatDescriptionRef;

// From H.264 parameter sets: at least one SPS and one PPS, every one of which
// must parse, each PPS referring to a given SPS; the dimensions are the SPS's
// cropped picture size. NALUnitHeaderLength is 1, 2 or 4. On failure
// *formatDescriptionOut is left empty and the status says why.
OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(std::size_t parameterSetCount,
                                                             const std::uint8_t* const* parameterSetPointers,
                                                             const std::size_t* parameterSetSizes,
                                                             int NALUnitHeaderLength,
                                                             CMVideoFormatDescriptionRef* formatDescriptionOut);

// From a codec type and a picture size (both sides > 0). Extensions are not
// supported; pass nullptr.
OSStatus CMVideoFormatDescriptionCreate(CMVideoCodecType codecType, std::int32_t width, std::int32_t height,
                                        const void* extensions, CMVideoFormatDescriptionRef* formatDescriptionOut);

CMVideoDimensions CMVideoFormatDescriptionGetDimensions(const CMVideoFormatDescriptionRef& description);
CMVideoCodecType CMFormatDescriptionGetMediaSubType(const CMVideoFormatDescriptionRef& description);

} // namespace media
