/*
 * Turns received payloads into checked text, or into a picture that ends up as a timed sample for
 * display. For H.264, readPicturePayload finds the picture data, scanH264 locates its units,
 * h264Description builds a format from the parameter sets, and makeSample joins bytes and format.
 * Nothing is kept between calls. A Picture only points into its payload, so the payload must
 * outlive it, whereas text and samples hold copies.
 */
#include "app/VLFrames.h"

#include "platform/foundation/StringRules.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace VLFrames {

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p)
{
    // Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t littleEndian32(const std::uint8_t* p)
{
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

bool startCodeAt(const std::uint8_t* d, std::int64_t p)
{
    return d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 0 && d[p + 3] == 1;
}

// The first start code at offsets from..to (inclusive); -1 when none.
std::int32_t findStartCode(const std::uint8_t* d, std::int64_t from, std::int64_t to)
{
    for (std::int64_t p = from; p <= to; ++p)
        if (startCodeAt(d, p))
            return std::int32_t(p);
    return -1;
}

} // namespace

std::optional<std::string> readTextPayload(const std::uint8_t* payload, std::uint64_t length)
{
    if (!payload || length < 4)
        return std::nullopt;
    const std::uint32_t n = bigEndian32(payload);
    // The test above keeps the subtraction from wrapping; n + 4 could wrap, as 0xFFFFFFFF + 4
    // gives 3 in 32 bits. A payload of 10 bytes admits n up to 6.
    if (n > length - 4)
        return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(payload + 4), n);
    if (!foundation::isValidUTF8(text))
        return std::nullopt;
    return std::string(text);
}

std::optional<Picture> readPicturePayload(const std::uint8_t* payload, std::uint64_t length)
{
    if (!payload || length < 8)
        return std::nullopt;
    const std::uint32_t s = littleEndian32(payload);
    if (s > length - 8)
        return std::nullopt;
    return Picture{payload + 8, s, littleEndian32(payload + 4)};
}

H264Layout scanH264(const std::uint8_t* d, std::uint32_t size)
{
    H264Layout layout;
    if (!d || size < 5)
        return layout;
    // Every offset looked at leaves room for a start code and the type byte after it.
    const std::int64_t last = std::int64_t(size) - 5;
    int t = d[4] & 0x1F;
    if (t == 7) {
        // A short picture narrows the window: with size 60 the search stops at offset 55. When no
        // end is found, unitType stays 7 and sliceStart stays 0.
        layout.spsEnd = findStartCode(d, 4, std::min<std::int64_t>(99, last));
        if (layout.spsEnd >= 0)
            t = d[layout.spsEnd + 4] & 0x1F;
    }
    // A PPS counts only behind an SPS whose end was found; a picture that opens with type 8 is
    // left as a single unit.
    if (layout.spsEnd >= 0 && t == 8) {
        layout.ppsEnd = findStartCode(d, layout.spsEnd + 4, std::min<std::int64_t>(layout.spsEnd + 29, last));
        if (layout.ppsEnd >= 0)
            t = d[layout.ppsEnd + 4] & 0x1F;
    }
    layout.unitType = t;
    layout.sliceStart = layout.ppsEnd >= 0 ? std::size_t(layout.ppsEnd)
                        : layout.spsEnd >= 0 ? std::size_t(layout.spsEnd)
                                             : 0;
    return layout;
}

media::CMFormatDescriptionRef h264Description(const std::uint8_t* d, const H264Layout& layout)
{
    if (layout.spsEnd < 0 || layout.ppsEnd < 0)
        return nullptr;
    const std::uint8_t* sets[2] = {d + 5, d + layout.spsEnd + 5};
    // Each size leaves out the start code and the type byte. With spsEnd 15 and ppsEnd 24 the SPS
    // has 10 bytes from offset 5 and the PPS 4 from offset 20. Two start codes back to back would
    // give -1, which becomes 0 and is refused below.
    const std::size_t sizes[2] = {std::size_t(std::max(0, layout.spsEnd - 5)),
                                  std::size_t(std::max(0, layout.ppsEnd - layout.spsEnd - 5))};
    if (sizes[0] == 0 || sizes[1] == 0)
        return nullptr;
    media::CMVideoFormatDescriptionRef description;
    if (media::CMVideoFormatDescriptionCreateFromH264ParameterSets(2, sets, sizes, 4, &description) != media::noErr)
        return nullptr;
    return description;
}

std::int32_t sampleTimescale(double fps)
{
    constexpr std::int32_t kUnknown = 60'000'000;
    // Written as a negation so that NaN is caught too.
    if (!(fps > 0))
        return kUnknown;
    const double scale = fps * 1'000'000.0;
    // Keeps the cast within 1 to the 32-bit maximum: 30 fps gives 30,000,000, while 2148 fps would
    // overflow.
    if (scale < 1.0 || scale >= 2147483648.0)
        return kUnknown;
    return std::int32_t(scale);
}

media::CMSampleBufferRef makeSample(const std::uint8_t* bytes, std::size_t length,
                                    const media::CMFormatDescriptionRef& format, double fps)
{
    if (!bytes || length == 0 || !format)
        return nullptr;
    // The one copy of the picture: the sample owns it, the payload goes back to the peer link.
    auto block = std::make_unique_for_overwrite<std::uint8_t[]>(length);
    std::memcpy(block.get(), bytes, length);
    media::CMBlockBufferRef buffer;
    if (media::CMBlockBufferCreateWithMemoryBlock(std::move(block), length, 0, length, &buffer) != media::noErr)
        return nullptr;
    // The quotient is the duration: 1,000,000 / 30,000,000 is 1/30 s.
    const media::CMSampleTimingInfo timing{media::CMTimeMake(1'000'000, sampleTimescale(fps)), media::kCMTimeZero,
                                           media::kCMTimeInvalid};
    media::CMSampleBufferRef sample;
    if (media::CMSampleBufferCreate(buffer, true, format, 1, 1, &timing, 1, &length, &sample) != media::noErr)
        return nullptr;
    if (auto* attachments = media::CMSampleBufferGetSampleAttachmentsArray(sample, true); attachments && !attachments->empty())
        (*attachments)[0][media::kCMSampleAttachmentKey_DisplayImmediately] = true;
    return sample;
}

} // namespace VLFrames
