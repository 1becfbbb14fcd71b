/*
 * Builds outgoing usbmuxd packets in a single malloc buffer and decodes incoming ones after their
 * size field has been taken off. Header numbers are little-endian on any host. Decoding reports
 * trouble in the returned Packet's error, while a failed allocation or an oversized payload ends
 * the program.
 */
#include "USB/detail/UsbmuxPacket.h"

#include "USB/detail/Assert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern const char* const kWLUSBHubErrorDomain;

namespace usbmux {

const char* const kPropertyListErrorDomain = "NSCocoaErrorDomain";

void storeHeader(std::uint8_t* packet, const Header& header)
{
    storeLE32(packet, header.size);
    storeLE32(packet + 4, header.protocol);
    storeLE32(packet + 8, header.type);
    storeLE32(packet + 12, header.tag);
}

std::uint8_t* usbmux_packet_alloc(std::size_t payloadLength)
{
    WL_ASSERT(payloadLength <= kMaxPayloadLength);
    auto* packet = static_cast<std::uint8_t*>(std::malloc(kHeaderLength + payloadLength));
    if (!packet) {
        std::fprintf(stderr, "usbmux_packet_alloc: out of memory\n");
        std::abort();
    }
    // Only the header is cleared; the payload bytes stay indeterminate until the caller fills
    // them.
    std::memset(packet, 0, kHeaderLength);
    // A 100-byte payload gives 116, stored as 74 00 00 00 in hex; the limit checked above keeps
    // the cast from wrapping.
    storeLE32(packet, static_cast<std::uint32_t>(kHeaderLength + payloadLength));
    return packet;
}

void usbmux_packet_free(std::uint8_t* packet)
{
    std::free(packet);
}

Packet parsePacketBody(const std::uint8_t* body, std::size_t length)
{
    constexpr std::size_t fields = kHeaderLength - kSizeFieldLength;
    Packet packet;
    if (length < fields) {
        packet.error = foundation::makeError(kWLUSBHubErrorDomain, 0, "Unexpected package size");
        return packet;
    }
    const std::uint32_t protocol = loadLE32(body);
    const std::uint32_t type = loadLE32(body + 4);
    // Taken before the checks below, so a packet with a wrong protocol, type or payload still
    // carries its tag.
    packet.tag = loadLE32(body + 8);
    if (protocol != kProtocolPlist) {
        packet.error = foundation::makeError(kWLUSBHubErrorDomain, 0, "Unexpected package protocol");
        return packet;
    }
    if (type != kTypePlistMessage) {
        packet.error = foundation::makeError(kWLUSBHubErrorDomain, 0, "Unexpected package type");
        return packet;
    }
    // Exactly 12 bytes means an empty payload: neither a dictionary nor an error.
    if (length == fields)
        return packet;
    packet.dict = plist::read(body + fields, length - fields);
    if (!packet.dict)
        packet.error = foundation::makeError(kPropertyListErrorDomain, kPropertyListReadError,
                                             "The data couldn't be read because it isn't in the correct format.");
    return packet;
}

} // namespace usbmux
