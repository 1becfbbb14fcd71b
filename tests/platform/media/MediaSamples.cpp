/*
 * Builds one-sample buffers out of encoded bytes. The public makers settle on a format description
 * and pass it with the bytes to sampleOf, which copies them into a block buffer, adds timing and
 * sets the display flag. H264Samples keeps its description between calls, so pictures have to be
 * given in stream order, beginning with a key frame. A Core Media call that reports an error ends
 * in a null sample.
 */
#include "tests/platform/media/MediaSamples.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vell::testing {
namespace {

// The bytes are copied, so the sample does not depend on the caller's vector afterwards.
media::CMSampleBufferRef sampleOf(const std::vector<std::uint8_t>& bytes,
                                  const media::CMVideoFormatDescriptionRef& format, media::CMTime presentationTime)
{
    std::size_t size = bytes.size();
    // Empty input still gets a block of one byte, with a data length of 0 over it.
    std::size_t capacity = std::max<std::size_t>(size, 1);
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[capacity]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    media::CMBlockBufferRef block;
    if (media::CMBlockBufferCreateWithMemoryBlock(std::move(copy), capacity, 0, size, &block) != media::noErr)
        return nullptr;
    media::CMSampleTimingInfo timing{media::CMTimeMake(1, 60), presentationTime, media::kCMTimeInvalid};
    media::CMSampleBufferRef sample;
    if (media::CMSampleBufferCreate(block, true, format, 1, 1, &timing, 1, &size, &sample) != media::noErr)
        return nullptr;
    (*media::CMSampleBufferGetSampleAttachmentsArray(sample, true))[0][media::kCMSampleAttachmentKey_DisplayImmediately] =
        true;
    return sample;
}

} // namespace

media::CMSampleBufferRef H264Samples::make(const EncodedPicture& picture, media::CMTime presentationTime)
{
    // Pointers into the picture's units, used only within this call.
    std::vector<const std::vector<std::uint8_t>*> sps, pps;
    std::vector<std::uint8_t> slices;
    for (const auto& unit : picture.units) {
        if (unit.empty())
            continue;
        int type = unit[0] & 0x1F;
        if (type == 7) {
            sps.push_back(&unit);
        } else if (type == 8) {
            pps.push_back(&unit);
        } else if (type == 1 || type == 5) {
            // The length counts the unit with its header byte but not the four length bytes: 300
            // bytes give 0, 0, 1, 44. Units other than slices and parameter sets are dropped.
            std::uint32_t n = std::uint32_t(unit.size());
            std::uint8_t length[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                                      std::uint8_t(n)};
            slices.insert(slices.end(), length, length + 4);
            slices.insert(slices.end(), unit.begin(), unit.end());
        }
    }
    // Only a picture with both sets changes the description, and the first of each is used. A lone
    // SPS or PPS leaves the previous description in force.
    if (!sps.empty() && !pps.empty()) {
        const std::uint8_t* sets[2] = {sps.front()->data(), pps.front()->data()};
        std::size_t sizes[2] = {sps.front()->size(), pps.front()->size()};
        // The old description goes before the new sets are tried. If they fail, later pictures
        // without sets give null instead of being paired with outdated ones.
        format_.reset();
        if (media::CMVideoFormatDescriptionCreateFromH264ParameterSets(2, sets, sizes, 4, &format_) != media::noErr)
            return nullptr;
    }
    if (!format_ || slices.empty())
        return nullptr;
    return sampleOf(slices, format_, presentationTime);
}

media::CMSampleBufferRef jpegSample(const std::vector<std::uint8_t>& jpeg, int width, int height,
                                    media::CMTime presentationTime)
{
    media::CMVideoFormatDescriptionRef format;
    if (media::CMVideoFormatDescriptionCreate(media::kCMVideoCodecType_JPEG, width, height, nullptr, &format) !=
        media::noErr)
        return nullptr;
    return sampleOf(jpeg, format, presentationTime);
}

media::CMSampleBufferRef sampleWithBytes(const std::vector<std::uint8_t>& bytes,
                                         const media::CMVideoFormatDescriptionRef& format)
{
    return sampleOf(bytes, format, media::kCMTimeZero);
}

} // namespace vell::testing
