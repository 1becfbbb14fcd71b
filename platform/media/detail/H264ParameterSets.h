#pragma once
// Reading H.264 sequence and picture parameter sets far enough to check them
// and to learn the picture size, and the decoder configuration record (avcC)
// that libavcodec takes as extradata.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace media::detail {

struct SequenceParameterSet {
    int id = 0;
    int profile = 0;
    int width = 0;   // cropped, in pixels
    int height = 0;
};

struct PictureParameterSet {
    int id = 0;
    int spsId = 0;
};

// A whole NAL unit (header byte first); nullopt unless it is a well-formed unit of that type.
std::optional<SequenceParameterSet> parseSPS(const std::uint8_t* nal, std::size_t size);
std::optional<PictureParameterSet> parsePPS(const std::uint8_t* nal, std::size_t size);

// avcC from whole SPS and PPS NAL units; `lengthSize` is 1, 2 or 4.
std::vector<std::uint8_t> makeAVCDecoderConfiguration(const std::vector<std::vector<std::uint8_t>>& sps,
                                                       const std::vector<std::vector<std::uint8_t>>& pps,
                                                       int lengthSize);

} // namespace media::detail
