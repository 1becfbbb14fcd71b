#pragma once
// A sample buffer: media samples in a block buffer, with their format
// description, timing, sizes and per-sample attachments.
//
// One thread fills a sample buffer (attachments included) before handing it
// on; after that it is only read, from any thread. The display layer holds
// every sample it takes until it is done with it.

#include "platform/media/CMBase.h"
#include "platform/media/CMBlockBuffer.h"
#include "platform/media/CMFormatDescription.h"
#include "platform/media/CMTime.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace media {

struct CMSampleTimingInfo {
    CMTime duration;
    CMTime presentationTimeStamp;
    CMTime decodeTimeStamp;
};

// Boolean attachments of one sample, by key.
using CMSampleAttachments = std::map<std::string, bool, std::less<>>;
using CMSampleAttachmentsArray = std::vector<CMSampleAttachments>;

// Show the sample as soon as it is decoded, whatever its presentation time.
inline constexpr char kCMSampleAttachmentKey_DisplayImmediately[] = "DisplayImmediately";

class CMSampleBuffer {
public:
    CMSampleBuffer(CMBlockBufferRef dataBuffer, bool dataReady, CMFormatDescriptionRef formatDescription,
                   CMItemCount numSamples, std::vector<CMSampleTimingInfo> timing, std::vector<std::size_t> sizes);

    const CMBlockBufferRef& dataBuffer() const { return dataBuffer_; }
    bool dataReady() const { return dataReady_; }
    const CMFormatDescriptionRef& formatDescription() const { return formatDescription_; }
    CMItemCount numSamples() const { return numSamples_; }
    const std::vector<CMSampleTimingInfo>& timing() const { return timing_; }
    const std::vector<std::size_t>& sampleSizes() const { return sizes_; }
    // First sample's presentation time; invalid when no timing was given.
    CMTime presentationTimeStamp() const;
    // True when the first sample's attachments set the key to true.
    bool attachment(const char* key) const;

    // Null until created by CMSampleBufferGetSampleAttachmentsArray.
    CMSampleAttachmentsArray* attachments() { return attachments_.get(); }
    CMSampleAttachmentsArray* createAttachments();

private:
    CMBlockBufferRef dataBuffer_;
    bool dataReady_;
    CMFormatDescriptionRef formatDescription_;
    CMItemCount numSamples_;
    std::vector<CMSampleTimingInfo> timing_;
    std::vector<std::size_t> sizes_;
    std::unique_ptr<CMSampleAttachmentsArray> attachments_;
};

using CMSampleBufferRef = std::shared_ptr<CMSampleBuffer>;

// numSamples samples over dataBuffer. Timing and size arrays hold 0, 1 (shared
// by all samples) or numSamples entries; the sizes must fit in the data.
// Without a make-data-ready callback, dataReady must be true.
OSStatus CMSampleBufferCreate(CMBlockBufferRef dataBuffer, bool dataReady, CMFormatDescriptionRef formatDescription,
                              CMItemCount numSamples, CMItemCount numSampleTimingEntries,
                              const CMSampleTimingInfo* sampleTimingArray, CMItemCount numSampleSizeEntries,
                              const std::size_t* sampleSizeArray, CMSampleBufferRef* sampleBufferOut);

// One attachments dictionary per sample; made (empty) on the first request
// with createIfNecessary, else null while none exists.
CMSampleAttachmentsArray* CMSampleBufferGetSampleAttachmentsArray(const CMSampleBufferRef& buffer,
                                                                  bool createIfNecessary);

} // namespace media
