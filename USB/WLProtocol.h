#pragma once
// The peer link's framing: one frame is a 16-byte header and its payload.
//
//   offset  size  field        (each an unsigned 32-bit big-endian integer)
//        0     4  version      always 1; any other value is refused
//        4     4  type         0 (kFrameTypeEnd) ends the stream
//        8     4  tag          carried unchanged
//       12     4  payloadSize  bytes of payload that follow at once
//
// WLProtocol writes one frame as a single write on a stream and reads frames
// strictly one after another (header; payload gathered or discarded; next
// header only once the frame handler resumes). It owns no stream: WLChannel
// passes its own. Every completion, and the destructor that frees a written
// header, runs on queue(). Reads on one stream must not overlap; writes may be
// issued at any time and go out whole, in the order of the calls.
// No locks: use an instance from its queue only.

#include "platform/dispatch/Data.h"
#include "platform/dispatch/IOChannel.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

extern const char* const kWLProtocolErrorDomain;  // "WLProtocolError"

constexpr std::uint32_t kWLProtocolVersion1 = 1;
constexpr std::uint32_t kFrameTypeEnd = 0;

struct WLFrameHeader {
    std::uint32_t version;
    std::uint32_t type;
    std::uint32_t tag;
    std::uint32_t payloadSize;
};
static_assert(sizeof(WLFrameHeader) == 16);

class WLProtocol : public std::enable_shared_from_this<WLProtocol> {
public:
    using HeaderCallback = std::function<void(foundation::ErrorPtr error, std::uint32_t type, std::uint32_t tag,
                                              std::uint32_t payloadSize)>;
    // The data is contiguous; `buffer` points at its first byte.
    using PayloadCallback = std::function<void(foundation::ErrorPtr error, dispatch::DataPtr contiguousData,
                                               const std::uint8_t* buffer, std::uint64_t bufferSize)>;
    using DiscardCallback = std::function<void(foundation::ErrorPtr error, bool endOfStream)>;
    using WriteCallback = std::function<void(foundation::ErrorPtr error)>;
    using Resume = std::function<void()>;
    using FrameHandler = std::function<void(foundation::ErrorPtr error, std::uint32_t type, std::uint32_t tag,
                                            std::uint32_t payloadSize, Resume resume)>;

    // The one instance that belongs to `queue` (a WLQueueLocalIOFrameProtocol
    // whose queue never changes). The queue and its instance hold each other,
    // so such a queue lives as long as the process.
    static std::shared_ptr<WLProtocol> sharedProtocolForQueue(const dispatch::QueuePtr& queue);

    static std::shared_ptr<WLProtocol> create(dispatch::QueuePtr dispatchQueue);
    static std::shared_ptr<WLProtocol> create();  // on the main queue
    virtual ~WLProtocol() = default;

    dispatch::QueuePtr queue() const { return queue_; }
    virtual void setQueue(dispatch::QueuePtr queue) { queue_ = std::move(queue); }

    // 1 on the first call; wraps to 0 after 4294967295.
    std::uint32_t newTag() { return ++nextFrameTag_; }

    // Header and payload joined without copying; a null or empty payload adds
    // nothing. A payload longer than UINT32_MAX bytes stops the program.
    dispatch::DataPtr createDispatchDataWithFrameOfType(std::uint32_t type, std::uint32_t frameTag,
                                                        const dispatch::DataPtr& payload);

    void sendFrameOfType(std::uint32_t type, std::uint32_t tag, const dispatch::DataPtr& withPayload,
                         const dispatch::IOChannelPtr& overChannel, WriteCallback callback);

    // The end of the stream where a header should start is reported as no
    // error with type 0; any failure has type 0 too. A stream that ends inside
    // a header or a payload lost bytes: "WLProtocolError" code 0.
    void readFrameOverChannel(const dispatch::IOChannelPtr& channel, HeaderCallback callback);
    // The payload is read into one buffer of `size` bytes, whose pages are
    // touched only as bytes arrive.
    void readPayloadOfSize(std::uint64_t size, const dispatch::IOChannelPtr& overChannel, PayloadCallback callback);
    void readAndDiscardDataOfSize(std::uint64_t size, const dispatch::IOChannelPtr& overChannel,
                                  DiscardCallback callback);
    // The same readers, completing inside the call when the outcome is at
    // hand (IOChannel::Completion::InlineIfReady; the caller is on queue()).
    // A callback of at most 8 bytes that copies trivially (a pointer) makes
    // no allocation.
    template <class Callback>
    void readFrameOverChannel(const dispatch::IOChannelPtr& channel, Callback callback,
                              dispatch::IOChannel::Completion completion);
    template <class Callback>
    void readPayloadOfSize(std::uint64_t size, const dispatch::IOChannelPtr& overChannel, Callback callback,
                           dispatch::IOChannel::Completion completion);
    template <class Callback>
    void readAndDiscardDataOfSize(std::uint64_t size, const dispatch::IOChannelPtr& overChannel, Callback callback,
                                  dispatch::IOChannel::Completion completion);

    // What the readers make of the bytes a read brought.
    struct Header {
        foundation::ErrorPtr error;
        std::uint32_t type = 0, tag = 0, payloadSize = 0;
    };
    static Header decodeHeader(const std::uint8_t* bytes, std::size_t size, int error);
    struct Payload {
        foundation::ErrorPtr error;
        dispatch::DataPtr data;
        const std::uint8_t* bytes = nullptr;
        std::uint64_t length = 0;
    };
    static Payload decodePayload(std::uint64_t size, dispatch::DataPtr data, int error);
    // The error, and whether the stream ended.
    static std::pair<foundation::ErrorPtr, bool> decodeDiscard(std::uint64_t size, std::size_t skipped, int error);

    // Reads a header, calls onFrame; resume() reads the next one unless the
    // type was 0. A handler that never resumes stops the loop.
    void readFramesOverChannel(const dispatch::IOChannelPtr& channel, FrameHandler onFrame);

protected:
    explicit WLProtocol(dispatch::QueuePtr queue) : queue_(std::move(queue)) {}

    std::uint32_t nextFrameTag_ = 0;
    dispatch::QueuePtr queue_;

private:
    void readFrames(const dispatch::IOChannelPtr& channel, const std::shared_ptr<const FrameHandler>& onFrame);
};

template <class Callback>
void WLProtocol::readFrameOverChannel(const dispatch::IOChannelPtr& channel, Callback callback,
                                      dispatch::IOChannel::Completion completion)
{
    channel->readSmall(sizeof(WLFrameHeader), queue_,
                       [callback](const std::uint8_t* bytes, std::size_t size, int error) {
                           Header header = decodeHeader(bytes, size, error);
                           callback(std::move(header.error), header.type, header.tag, header.payloadSize);
                       },
                       completion);
}

template <class Callback>
void WLProtocol::readPayloadOfSize(std::uint64_t size, const dispatch::IOChannelPtr& overChannel, Callback callback,
                                   dispatch::IOChannel::Completion completion)
{
    overChannel->readWhole(size, queue_,
                           [callback, size](bool, dispatch::DataPtr data, int error) {
                               Payload payload = decodePayload(size, std::move(data), error);
                               callback(std::move(payload.error), std::move(payload.data), payload.bytes,
                                        payload.length);
                           },
                           completion);
}

template <class Callback>
void WLProtocol::readAndDiscardDataOfSize(std::uint64_t size, const dispatch::IOChannelPtr& overChannel,
                                          Callback callback, dispatch::IOChannel::Completion completion)
{
    overChannel->skip(size, queue_,
                      [callback, size](std::size_t skipped, int error) {
                          auto [failure, endOfStream] = decodeDiscard(size, skipped, error);
                          callback(std::move(failure), endOfStream);
                      },
                      completion);
}

// A queue's own shared instance: setQueue() does nothing.
class WLQueueLocalIOFrameProtocol final : public WLProtocol {
public:
    void setQueue(dispatch::QueuePtr) override {}

private:
    friend class WLProtocol;
    WLQueueLocalIOFrameProtocol() : WLProtocol(nullptr) {}
};

// Payload conversions.
//
// Bytes become a payload without copying: the data object holds `bytes` until
// it is destroyed, and that release runs on the main queue.
dispatch::DataPtr createReferencingDispatchData(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
// The dictionary as a binary property list, referenced as above; null when it
// cannot be written as a property list.
dispatch::DataPtr createReferencingDispatchData(const plist::Value& dictionary);
// A payload read as a property list of any format (the root whatever its
// type); empty for null data, data that cannot be mapped, or no property list.
std::optional<plist::Value> dictionaryWithContentsOfDispatchData(const dispatch::DataPtr& data);
// A view of the mapped bytes, not copied, that keeps them valid while it
// lives; null for null data or when mapping fails.
std::shared_ptr<const std::span<const std::uint8_t>> dataWithContentsOfDispatchData(const dispatch::DataPtr& data);
