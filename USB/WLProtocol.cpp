/*
 * Builds and sends frames with big-endian headers, and turns what a read brought into a header, a
 * payload or an error. The decode functions are static and keep no state, so the queued readers
 * here and the templates that may complete inline judge a result alike. readFrames() chains the
 * header reads: the handler consumes the payload itself and then resumes, which starts the next
 * read.
 */
#include "USB/WLProtocol.h"

#include "USB/detail/Assert.h"

#include <cerrno>
#include <cstring>

using dispatch::Data;
using dispatch::DataPtr;
using dispatch::IOChannel;
using dispatch::IOChannelPtr;
using dispatch::QueuePtr;
using foundation::ErrorPtr;
using foundation::posixError;

const char* const kWLProtocolErrorDomain = "WLProtocolError";

namespace {

// Only the address matters: it is the key under which a queue stores its shared instance, and the
// value is not read.
const char kSharedProtocolKey = 0;

ErrorPtr protocolError()
{
    return foundation::makeError(kWLProtocolErrorDomain, 0);
}

// Shifting instead of copying memory gives the same byte order on any host: 258 is written as 0,
// 0, 1, 2.
void storeBigEndian(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t loadBigEndian(const std::uint8_t* in)
{
    return (std::uint32_t(in[0]) << 24) | (std::uint32_t(in[1]) << 16) | (std::uint32_t(in[2]) << 8) | in[3];
}

// A frame cut short by the end of the stream: bytes were lost.
ErrorPtr truncatedError()
{
    return protocolError();
}

} // namespace

std::shared_ptr<WLProtocol> WLProtocol::create(QueuePtr dispatchQueue)
{
    return std::shared_ptr<WLProtocol>(new WLProtocol(std::move(dispatchQueue)));
}

std::shared_ptr<WLProtocol> WLProtocol::create()
{
    return create(dispatch::mainQueue());
}

std::shared_ptr<WLProtocol> WLProtocol::sharedProtocolForQueue(const QueuePtr& queue)
{
    using Holder = std::shared_ptr<WLProtocol>;
    if (auto* existing = static_cast<Holder*>(queue->getSpecific(&kSharedProtocolKey)))
        return *existing;

    std::shared_ptr<WLProtocol> instance(new WLQueueLocalIOFrameProtocol());
    instance->queue_ = queue;  // its own setQueue() does nothing
    // The queue owns this heap-allocated holder and frees it through the function given here,
    // which first drops the instance's reference back to the queue.
    queue->setSpecific(&kSharedProtocolKey, new Holder(std::move(instance)), [](void* context) {
        auto* holder = static_cast<Holder*>(context);
        (*holder)->queue_.reset();
        delete holder;
    });
    // instance was moved into the holder and is null by now, so the result is read back from the
    // queue.
    return *static_cast<Holder*>(queue->getSpecific(&kSharedProtocolKey));
}

DataPtr WLProtocol::createDispatchDataWithFrameOfType(std::uint32_t type, std::uint32_t frameTag,
                                                      const DataPtr& payload)
{
    const std::uint64_t payloadSize = payload ? payload->size() : 0;
    // The header field has 32 bits; the cast below would silently drop the high bits of a larger
    // size.
    WL_ASSERT(payloadSize <= UINT32_MAX);
    auto* buffer = new std::uint8_t[sizeof(WLFrameHeader)];
    storeBigEndian(buffer + 0, kWLProtocolVersion1);
    storeBigEndian(buffer + 4, type);
    storeBigEndian(buffer + 8, frameTag);
    storeBigEndian(buffer + 12, static_cast<std::uint32_t>(payloadSize));

    DataPtr header = Data::create(buffer, sizeof(WLFrameHeader), queue_, [buffer] { delete[] buffer; });
    if (payload && payloadSize != 0)
        return Data::concat(header, payload);
    return header;
}

void WLProtocol::sendFrameOfType(std::uint32_t type, std::uint32_t tag, const DataPtr& withPayload,
                                 const IOChannelPtr& overChannel, WriteCallback callback)
{
    DataPtr frame = createDispatchDataWithFrameOfType(type, tag, withPayload);
    // Calls without done are progress reports and are passed over, so the callback hears of the
    // write when it has finished.
    overChannel->write(std::move(frame), queue_, [callback = std::move(callback)](bool done, DataPtr, int error) {
        if (!done || !callback)
            return;
        callback(error ? posixError(error) : nullptr);
    });
}

// The failures leave type at 0, the same as an orderly end, so a caller must look at the error to
// tell them apart.
WLProtocol::Header WLProtocol::decodeHeader(const std::uint8_t* bytes, std::size_t size, int error)
{
    if (error)
        return {posixError(error)};
    // The end of the stream between frames is an orderly end; inside a header, a loss.
    if (size == 0)
        return {nullptr, kFrameTypeEnd};
    // With 1 to 15 bytes the loads below would run past what was read.
    if (size < sizeof(WLFrameHeader))
        return {truncatedError()};
    if (loadBigEndian(bytes) != kWLProtocolVersion1)
        return {protocolError()};
    return {nullptr, loadBigEndian(bytes + 4), loadBigEndian(bytes + 8), loadBigEndian(bytes + 12)};
}

WLProtocol::Payload WLProtocol::decodePayload(std::uint64_t size, DataPtr data, int error)
{
    if (error)
        return {posixError(error), nullptr};
    // An ended stream shows as a short count with error 0, so 60 bytes of an announced 100 are
    // caught only by this comparison.
    if (!data || data->size() < size)  // the stream ended inside the payload
        return {truncatedError(), nullptr};
    // Read straight into one buffer of the announced size: contiguous as it
    // came, so mapping copies nothing.
    const void* bytes = nullptr;
    std::size_t length = 0;
    DataPtr mapped = data->map(&bytes, &length);
    if (!mapped)
        return {posixError(ENOMEM), nullptr};
    return {nullptr, std::move(mapped), static_cast<const std::uint8_t*>(bytes), length};
}

std::pair<ErrorPtr, bool> WLProtocol::decodeDiscard(std::uint64_t size, std::size_t skipped, int error)
{
    if (error)
        return {posixError(error), false};
    if (skipped < size)
        return {truncatedError(), true};
    return {nullptr, false};
}

void WLProtocol::readFrameOverChannel(const IOChannelPtr& channel, HeaderCallback callback)
{
    readFrameOverChannel(channel, std::move(callback), IOChannel::Completion::Queued);
}

void WLProtocol::readPayloadOfSize(std::uint64_t size, const IOChannelPtr& overChannel, PayloadCallback callback)
{
    readPayloadOfSize(size, overChannel, std::move(callback), IOChannel::Completion::Queued);
}

// The template calls its callback without a check, so a null one is replaced by a function that
// does nothing.
void WLProtocol::readAndDiscardDataOfSize(std::uint64_t size, const IOChannelPtr& overChannel,
                                          DiscardCallback callback)
{
    // Dropped as it comes: a refused payload is never gathered.
    if (!callback)
        callback = [](ErrorPtr, bool) {};
    readAndDiscardDataOfSize(size, overChannel, std::move(callback), IOChannel::Completion::Queued);
}

void WLProtocol::readFramesOverChannel(const IOChannelPtr& channel, FrameHandler onFrame)
{
    readFrames(channel, std::make_shared<const FrameHandler>(std::move(onFrame)));
}

void WLProtocol::readFrames(const IOChannelPtr& channel, const std::shared_ptr<const FrameHandler>& onFrame)
{
    // The loop holds this object, the stream and the handler from one header to the next.
    readFrameOverChannel(channel, [self = shared_from_this(), channel, onFrame](
                                      ErrorPtr error, std::uint32_t type, std::uint32_t tag, std::uint32_t payloadSize) {
        // After an end or an error, both type 0, resume() starts no read. Otherwise each call
        // issues one header read, so it must be called once per frame and only when the payload
        // has been consumed; earlier, payload bytes would be decoded as a header.
        Resume resume = [self, channel, onFrame, type] {
            if (type != kFrameTypeEnd)
                self->readFrames(channel, onFrame);
        };
        (*onFrame)(std::move(error), type, tag, payloadSize, std::move(resume));
    });
}
