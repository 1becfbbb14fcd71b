/*
 * Builds immutable format descriptions, either from H.264 parameter sets or from a bare codec type
 * and size. Both creators check the output pointer first and then empty it, so a later error
 * status leaves it null. The H.264 path copies each set, sorts it by trying two parsers and checks
 * that the sets refer to one another before it publishes anything. The getters accept a null
 * description and answer with zeros.
 */
#include "platform/media/CMFormatDescription.h"

#include "platform/media/detail/H264ParameterSets.h"

namespace media {

CMVideoFormatDescription::CMVideoFormatDescription(CMVideoCodecType codecType, CMVideoDimensions dimensions,
                                                   std::vector<std::vector<std::uint8_t>> parameterSets,
                                                   int nalUnitHeaderLength)
    : codecType_(codecType), dimensions_(dimensions), parameterSets_(std::move(parameterSets)),
      nalUnitHeaderLength_(nalUnitHeaderLength)
{
}

OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(std::size_t parameterSetCount,
                                                             const std::uint8_t* const* parameterSetPointers,
                                                             const std::size_t* parameterSetSizes,
                                                             int NALUnitHeaderLength,
                                                             CMVideoFormatDescriptionRef* formatDescriptionOut)
{
    if (!formatDescriptionOut)
        return kCMInvalidParameterError;
    formatDescriptionOut->reset();
    if (parameterSetCount < 2 || parameterSetCount > 64 || !parameterSetPointers || !parameterSetSizes ||
        (NALUnitHeaderLength != 1 && NALUnitHeaderLength != 2 && NALUnitHeaderLength != 4))
        return kCMInvalidParameterError;

    // `all` keeps the caller's order; the first SPS in that order gives the picture size, even if
    // a later one differs.
    std::vector<std::vector<std::uint8_t>> all;
    std::vector<detail::SequenceParameterSet> spsList;
    std::vector<detail::PictureParameterSet> ppsList;
    for (std::size_t i = 0; i < parameterSetCount; ++i) {
        const std::uint8_t* p = parameterSetPointers[i];
        std::size_t n = parameterSetSizes[i];
        if (!p || n == 0 || n > 0xFFFF)
            return kCMInvalidParameterError;
        // The description outlives the call, so it needs its own copy of the bytes, not the
        // caller's pointer.
        std::vector<std::uint8_t> unit(p, p + n);
        // The PPS parser is tried only on what the SPS parser refuses; a unit that neither accepts
        // fails the whole call.
        if (auto sps = detail::parseSPS(p, n)) {
            spsList.push_back(*sps);
        } else if (auto pps = detail::parsePPS(p, n)) {
            ppsList.push_back(*pps);
        } else {
            return kCMParameterSetParseError;
        }
        all.push_back(std::move(unit));
    }
    // The count check above would let two SPSs and no PPS through, so each kind is checked here.
    if (spsList.empty() || ppsList.empty() || spsList.size() > 31)
        return kCMParameterSetParseError;
    // Each PPS must name the id of a given SPS: with SPS ids 0 and 1, a PPS that refers to 2 fails
    // the call.
    for (const auto& pps : ppsList) {
        bool found = false;
        for (const auto& sps : spsList)
            found = found || sps.id == pps.spsId;
        if (!found)
            return kCMParameterSetParseError;
    }
    *formatDescriptionOut = std::make_shared<CMVideoFormatDescription>(
        kCMVideoCodecType_H264, CMVideoDimensions{spsList[0].width, spsList[0].height}, std::move(all),
        NALUnitHeaderLength);
    return noErr;
}

OSStatus CMVideoFormatDescriptionCreate(CMVideoCodecType codecType, std::int32_t width, std::int32_t height,
                                        const void* extensions, CMVideoFormatDescriptionRef* formatDescriptionOut)
{
    if (!formatDescriptionOut)
        return kCMInvalidParameterError;
    formatDescriptionOut->reset();
    // Descriptions made here carry no parameter sets and a length-field width of 0, even for
    // H.264.
    if (width <= 0 || height <= 0 || extensions != nullptr || codecType == 0)
        return kCMInvalidParameterError;
    *formatDescriptionOut = std::make_shared<CMVideoFormatDescription>(codecType, CMVideoDimensions{width, height},
                                                                       std::vector<std::vector<std::uint8_t>>{}, 0);
    return noErr;
}

CMVideoDimensions CMVideoFormatDescriptionGetDimensions(const CMVideoFormatDescriptionRef& description)
{
    return description ? description->dimensions() : CMVideoDimensions{};
}

CMVideoCodecType CMFormatDescriptionGetMediaSubType(const CMVideoFormatDescriptionRef& description)
{
    return description ? description->codecType() : 0;
}

} // namespace media
