/*
 * Assembles sample buffers and hands out their attachments. Creation validates the counts, checks
 * that the sizes fit the data and then gathers everything into one object. Attachments do not
 * exist until they are asked for, and then there is one map per sample. Creating them takes no
 * lock, so it has to happen before the buffer is shared between threads.
 */
#include "platform/media/CMSampleBuffer.h"

namespace media {

CMSampleBuffer::CMSampleBuffer(CMBlockBufferRef dataBuffer, bool dataReady, CMFormatDescriptionRef formatDescription,
                               CMItemCount numSamples, std::vector<CMSampleTimingInfo> timing,
                               std::vector<std::size_t> sizes)
    : dataBuffer_(std::move(dataBuffer)), dataReady_(dataReady), formatDescription_(std::move(formatDescription)),
      numSamples_(numSamples), timing_(std::move(timing)), sizes_(std::move(sizes))
{
}

CMTime CMSampleBuffer::presentationTimeStamp() const
{
    return timing_.empty() ? kCMTimeInvalid : timing_.front().presentationTimeStamp;
}

bool CMSampleBuffer::attachment(const char* key) const
{
    // A buffer of zero samples can have an array that is empty, and front() would be undefined on
    // it.
    if (!attachments_ || attachments_->empty())
        return false;
    auto it = attachments_->front().find(key);
    return it != attachments_->front().end() && it->second;
}

CMSampleAttachmentsArray* CMSampleBuffer::createAttachments()
{
    // A repeated call returns the existing array, so attachments already set are kept.
    if (!attachments_)
        attachments_ = std::make_unique<CMSampleAttachmentsArray>(std::size_t(numSamples_));
    return attachments_.get();
}

OSStatus CMSampleBufferCreate(CMBlockBufferRef dataBuffer, bool dataReady, CMFormatDescriptionRef formatDescription,
                              CMItemCount numSamples, CMItemCount numSampleTimingEntries,
                              const CMSampleTimingInfo* sampleTimingArray, CMItemCount numSampleSizeEntries,
                              const std::size_t* sampleSizeArray, CMSampleBufferRef* sampleBufferOut)
{
    if (!sampleBufferOut)
        return kCMInvalidParameterError;
    sampleBufferOut->reset();
    // An array may be null only when its count is 0. With numSamples 3, counts of 0, 1 and 3 pass
    // and 2 does not.
    auto entriesOk = [&](CMItemCount n, const void* array) {
        return (n == 0 || array) && (n == 0 || n == 1 || n == numSamples);
    };
    if (numSamples < 0 || !dataReady || (numSamples > 0 && !dataBuffer) ||
        !entriesOk(numSampleTimingEntries, sampleTimingArray) || !entriesOk(numSampleSizeEntries, sampleSizeArray))
        return kCMInvalidParameterError;

    std::vector<std::size_t> sizes(sampleSizeArray, sampleSizeArray + numSampleSizeEntries);
    std::size_t total = 0;
    // Without size entries there is nothing to add up; a single entry is counted once for each
    // sample.
    for (CMItemCount i = 0; i < (numSampleSizeEntries ? numSamples : 0); ++i) {
        std::size_t s = sizes[numSampleSizeEntries == 1 ? 0 : std::size_t(i)];
        // total stays within the data length, so the subtraction cannot wrap. With 100 bytes and
        // three samples of 40, the third fails because 40 is more than the 20 left.
        if (s > CMBlockBufferGetDataLength(dataBuffer) - total)
            return kCMSampleSizeError;
        total += s;
    }
    *sampleBufferOut = std::make_shared<CMSampleBuffer>(
        std::move(dataBuffer), dataReady, std::move(formatDescription), numSamples,
        std::vector<CMSampleTimingInfo>(sampleTimingArray, sampleTimingArray + numSampleTimingEntries),
        std::move(sizes));
    return noErr;
}

CMSampleAttachmentsArray* CMSampleBufferGetSampleAttachmentsArray(const CMSampleBufferRef& buffer,
                                                                  bool createIfNecessary)
{
    if (!buffer)
        return nullptr;
    if (!buffer->attachments() && createIfNecessary)
        return buffer->createAttachments();
    return buffer->attachments();
}

} // namespace media
