#pragma once
// The desktop's side of the wire format, written independently of the
// device's peer link so that it can check it.
//
// Frame: 16-byte header, four big-endian u32 (version 1, type, tag,
// payloadSize), then the payload.
//
// Picture payloads (types 107 H.264, 108 JPEG):
//   offset 0  u32 little-endian  S, the size of the picture data
//   offset 4  u32 little-endian  key-frame flag (H.264), 0 for JPEG
//   offset 8  S bytes            picture data
// H.264 picture data is a run of units, each
//   00 00 00 01 | unit-type byte (the NAL header byte) | the unit's bytes
// where a key frame is SPS, PPS, IDR and any other picture one slice unit.
// SPS and PPS units carry the whole parameter-set NAL unit (header byte
// included) — what the device hands its format description; a slice unit
// carries the picture's slices as 4-byte big-endian length-prefixed NAL units —
// what the device copies into its sample. JPEG picture data is a 5-byte
// prefix (00 00 00 01 00) and the JPEG bytes.

#include "desktop/PictureEncoder.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vell::testing {

enum FrameType : std::uint32_t {
    kFrameDeviceInfo = 100,
    kFrameTextMessage = 101,
    kFramePing = 102,
    kFramePong = 103,
    kFrameEvent = 104,
    kFrameH264 = 107,
    kFrameJPEG = 108,
};

std::vector<std::uint8_t> frameBytes(std::uint32_t type, std::uint32_t tag, const std::uint8_t* payload,
                                     std::size_t size);
// Type 101 payload: big-endian length, then the UTF-8 text.
std::vector<std::uint8_t> textPayload(std::string_view text);

// The S bytes of picture data.
std::vector<std::uint8_t> h264PictureData(const EncodedPicture& picture);
std::vector<std::uint8_t> jpegPictureData(const std::vector<std::uint8_t>& jpeg);
// The 8-byte prefix and the picture data.
std::vector<std::uint8_t> picturePayload(const std::vector<std::uint8_t>& pictureData, std::uint32_t flag);

} // namespace vell::testing
