#pragma once
// Packets on the usbmuxd socket: header layout, allocation and decoding.
// Internal to WLUSBChannel; the fuzz target drives the decoder directly.

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace usbmux {

constexpr std::size_t kHeaderLength = 16;
constexpr std::size_t kSizeFieldLength = 4;
constexpr std::uint32_t kProtocolPlist = 1;
constexpr std::uint32_t kTypePlistMessage = 8;
// The largest payload whose packet size still fits in 32 bits.
constexpr std::size_t kMaxPayloadLength = 0xFFFFFFFFu - kHeaderLength;

extern const char* const kPropertyListErrorDomain;  // "NSCocoaErrorDomain"
constexpr std::int64_t kPropertyListReadError = 3840;
constexpr std::int64_t kPropertyListWriteError = 3851;

struct Header {
    std::uint32_t size;  // the whole packet, header included
    std::uint32_t protocol;
    std::uint32_t type;
    std::uint32_t tag;
};

inline std::uint32_t loadLE32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline void storeLE32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
void storeHeader(std::uint8_t* packet, const Header& header);

// One buffer of 16 + payloadLength bytes, header zeroed and size set; freed
// with usbmux_packet_free. A payload above kMaxPayloadLength stops the program.
std::uint8_t* usbmux_packet_alloc(std::size_t payloadLength);
void usbmux_packet_free(std::uint8_t* packet);

struct Packet {
    foundation::ErrorPtr error;
    std::optional<plist::Value> dict;
    std::uint32_t tag = 0;
};
// Decodes what follows the size field: `length` bytes (size - 4, at least 12)
// of protocol, type, tag and payload. Reads nothing outside those bytes.
Packet parsePacketBody(const std::uint8_t* body, std::size_t length);

} // namespace usbmux
