/*
 * Turns one encoded picture in memory into a sample. h264() walks the leading units, rebuilds
 * format_ when it finds both parameter sets, and passes the slice to makeSample(), while jpeg()
 * passes on all but the first 5 bytes. Both share format_, which lasts from picture to picture
 * until reset() or new parameter sets, so a picture with parameter sets must precede slices that
 * come without them.
 */
#include "tests/support/DevicePictureReader.h"

#include <algorithm>
#include <cstring>

namespace vell::testing {
namespace {

// Reads four bytes from p unchecked, so the caller must keep p + 3 inside the data.
bool startCodeAt(const std::uint8_t* d, std::size_t p)
{
    return d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 0 && d[p + 3] == 1;
}

} // namespace

media::CMSampleBufferRef DevicePictureReader::makeSample(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0 || !format_)
        return nullptr;
    // The block takes ownership of this copy, so the sample does not point into the caller's
    // buffer.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size]);
    std::memcpy(copy.get(), bytes, size);
    media::CMBlockBufferRef block;
    if (media::CMBlockBufferCreateWithMemoryBlock(std::move(copy), size, 0, size, &block) != media::noErr)
        return nullptr;
    media::CMSampleTimingInfo timing{media::CMTimeMake(1'000'000, 60'000'000), media::kCMTimeZero,
                                     media::kCMTimeInvalid};
    media::CMSampleBufferRef sample;
    if (media::CMSampleBufferCreate(block, true, format_, 1, 1, &timing, 1, &size, &sample) != media::noErr)
        return nullptr;
    auto* attachments = media::CMSampleBufferGetSampleAttachmentsArray(sample, true);
    (*attachments)[0][media::kCMSampleAttachmentKey_DisplayImmediately] = true;
    return sample;
}

media::CMSampleBufferRef DevicePictureReader::h264(const std::uint8_t* d, std::uint32_t s)
{
    wantsFlush_ = false;
    if (s < 5)
        return nullptr;
    int type = d[4] & 0x1F;
    std::int64_t spsEnd = -1, ppsEnd = -1;
    if (type == 7) {
        // The bound s - 5 keeps d[p + 4], the type byte behind the start code, inside the data:
        // with s = 30 the last p is 25 and the last byte read is 29.
        for (std::int64_t p = 4; p <= std::min<std::int64_t>(99, std::int64_t(s) - 5); ++p)
            if (startCodeAt(d, std::size_t(p))) {
                spsEnd = p;
                type = d[p + 4] & 0x1F;
                break;
            }
    } else if (!format_) {
        wantsFlush_ = true;
        return nullptr;
    }
    if (spsEnd >= 0 && type == 8) {
        for (std::int64_t q = spsEnd + 4; q <= std::min<std::int64_t>(spsEnd + 29, std::int64_t(s) - 5); ++q)
            if (startCodeAt(d, std::size_t(q))) {
                ppsEnd = q;
                break;
            }
        if (ppsEnd < 0)
            return nullptr;
        format_.reset();
        const std::uint8_t* sets[2] = {d + 5, d + spsEnd + 5};
        std::size_t sizes[2] = {std::size_t(spsEnd - 5), std::size_t(ppsEnd - spsEnd - 5)};
        if (media::CMVideoFormatDescriptionCreateFromH264ParameterSets(2, sets, sizes, 4, &format_) != media::noErr)
            return nullptr;
        type = d[ppsEnd + 4] & 0x1F;
    }
    std::int64_t unit = 0;
    if (type == 5)
        unit = ppsEnd >= 0 ? ppsEnd : (spsEnd >= 0 ? spsEnd : 0);
    else if (type != 1)
        return nullptr;
    if (unit + 5 > std::int64_t(s))
        return nullptr;
    return makeSample(d + unit + 5, std::size_t(s - (unit + 5)));
}

media::CMSampleBufferRef DevicePictureReader::jpeg(const std::uint8_t* d, std::uint32_t s, int width, int height)
{
    wantsFlush_ = false;
    // A description already held is used as it is, so another width or height has no effect until
    // reset().
    if (!format_ &&
        media::CMVideoFormatDescriptionCreate(media::kCMVideoCodecType_JPEG, width, height, nullptr, &format_) !=
            media::noErr)
        return nullptr;
    if (s <= 5)
        return nullptr;
    return makeSample(d + 5, s - 5);
}

} // namespace vell::testing
