#pragma once
// The payloads of the application's frames, and the step from a picture's
// bytes to the sample the display layer takes. Pure functions: the display
// screen keeps the state (format description, parameter-set sizes), tests and
// benchmarks call these directly.
//
// Text command (type 101):
//   offset 0  u32 big-endian     N, length of the text
//   offset 4  N bytes            UTF-8 text, no terminator; bytes after it unread
//
// Picture (types 107 H.264, 108 JPEG):
//   offset 0  u32 little-endian  S, length of the picture data
//   offset 4  u32 little-endian  H.264: key-frame flag (passed on, not relied on);
//                                JPEG: reserved
//   offset 8  S bytes            picture data; bytes after it unread
//
// H.264 picture data is a run of units, each
//   00 00 00 01 | unit-type byte (low five bits: NAL type) | the unit's bytes
// where a key frame is SPS (7), PPS (8), IDR slice (5) and any other picture
// one non-IDR slice (1). Parameter-set units carry the parameter set as the
// decoder takes it; slice units carry 4-byte length-prefixed NAL units, which
// become the sample as they stand. JPEG picture data is a 5-byte prefix and
// the JPEG bytes.
//
// Every length is checked against what the payload holds, without
// arithmetic that can wrap: a field that runs past its payload means no
// text or no picture.

#include "platform/media/CMFormatDescription.h"
#include "platform/media/CMSampleBuffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace VLFrames {

// The text of a type-101 payload; nullopt when the length runs past the
// payload or the bytes are not UTF-8.
std::optional<std::string> readTextPayload(const std::uint8_t* payload, std::uint64_t length);

struct Picture {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t flag = 0;
};
// The picture data of a type-107/108 payload; nullopt when the payload is
// shorter than 8 bytes or S runs past it.
std::optional<Picture> readPicturePayload(const std::uint8_t* payload, std::uint64_t length);

// Where the parts of one H.264 picture lie.
struct H264Layout {
    int unitType = -1;         // type of the unit the slice scan ends on; -1: no unit at all
    std::int32_t spsEnd = -1;  // offset of the start code after the SPS; -1 when not found
    std::int32_t ppsEnd = -1;  // offset of the start code after the PPS; -1 when not found
    // The slice unit's start code (its bytes begin 5 further on).
    std::size_t sliceStart = 0;
    bool beganWithSPS() const { return spsEnd >= 0 || unitType == 7; }
};
// Reads the units at the front of a picture: the SPS end is looked for at
// offsets 4 to 99, the PPS end up to 29 past the SPS end; what follows the
// last one found is the slice unit.
H264Layout scanH264(const std::uint8_t* data, std::uint32_t size);

// A description from the SPS and PPS that `layout` found (NAL length 4);
// empty when they do not make one.
media::CMFormatDescriptionRef h264Description(const std::uint8_t* data, const H264Layout& layout);

// A sample over a copy of `length` bytes, lasting 1/fps s (1/60 s when the rate
// is unknown: 0, negative, or too large for the timescale), presentation time
// 0, display immediately. Empty when there are no bytes or no description.
media::CMSampleBufferRef makeSample(const std::uint8_t* bytes, std::size_t length,
                                    const media::CMFormatDescriptionRef& format, double fps);

// The duration's timescale for a rate: FPS × 1,000,000, or 60,000,000.
std::int32_t sampleTimescale(double fps);

} // namespace VLFrames
