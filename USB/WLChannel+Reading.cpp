// WLChannel: reading frames from a connected stream, and sending them.
//
// The frame loop is three steps, each started by the read before it:
//
//   readNextFrame ──header──▶ didReadHeader ──payload──▶ didReadPayload ─┐
//         ▲                        │ (refused: didDiscardPayload)        │
//         └────────────────────────┴─────────────────────────────────────┘
//
// Reads complete inside the call when their bytes are at hand (read ahead by
// the stream), so a run of small frames is read in one loop without a block
// per read; readNextFrame turns the recursion that would make into iteration,
// and after a turn's worth of frames goes on in a block of its own so that
// other work on the queue gets a go.

#include "USB/WLChannel.h"

#include <cerrno>

using dispatch::DataPtr;
using dispatch::IOChannel;
using dispatch::IOChannelPtr;
using foundation::ErrorPtr;
using foundation::posixError;

namespace {
constexpr int kFramesPerTurn = 64;
constexpr auto kTurnBudget = std::chrono::milliseconds(2);
constexpr auto kInline = IOChannel::Completion::InlineIfReady;
} // namespace

bool WLChannel::startReadingFromConnectedChannel(const IOChannelPtr& channel, ErrorPtr* error)
{
    if (connState_ == kConnStateListening) {
        if (error)
            *error = posixError(EPERM);
        return false;
    }
    if (dispatchObj_channel_ != channel) {
        close();
        setDispatchChannel(channel);
    }
    connState_ = kConnStateConnected;

    if (readLoop_)
        oldReadLoops_.push_back(std::move(readLoop_));
    readLoop_ = std::make_unique<ReadLoop>(ReadLoop{this});
    readStream_ = channel;
    readSelf_ = shared_from_this();
    readNextFrame();
    return true;
}

// A read completion of the current loop, or a stale one of a stream that
// was replaced (then ignored).
bool WLChannel::readBegins(const ReadLoop* loop)
{
    --readsInFlight_;
    if (loop == readLoop_.get() && readStream_)
        return true;
    if (!readStream_ && readsInFlight_ == 0)
        readSelf_.reset();
    return false;
}

void WLChannel::readNextFrame()
{
    if (inFrameLoop_) {
        loopAgain_ = true;
        return;
    }
    const WLChannelPtr self = readSelf_;  // the loop may end reading, and with it the last reference
    inFrameLoop_ = true;
    const auto start = std::chrono::steady_clock::now();
    for (int frames = 0;; ++frames) {
        loopAgain_ = false;
        if (!readStream_)
            break;
        if (frames == kFramesPerTurn || (frames % 16 == 15 && std::chrono::steady_clock::now() - start > kTurnBudget)) {
            protocol()->queue()->async([self, loop = readLoop_.get()] {
                if (loop == self->readLoop_.get())
                    self->readNextFrame();
            });
            break;
        }
        ++readsInFlight_;
        protocol()->readFrameOverChannel(
            readStream_,
            [loop = readLoop_.get()](ErrorPtr error, std::uint32_t type, std::uint32_t tag, std::uint32_t payloadSize) {
                WLChannel& self = *loop->channel;
                if (!self.readBegins(loop))
                    return;
                const WLChannelPtr hold = self.readSelf_;
                self.didReadHeader(std::move(error), type, tag, payloadSize);
            },
            kInline);
        if (!loopAgain_)
            break;
    }
    inFrameLoop_ = false;
}

void WLChannel::didReadHeader(ErrorPtr error, std::uint32_t type, std::uint32_t tag, std::uint32_t payloadSize)
{
    if (endOfRead(error, type == kFrameTypeEnd))
        return;
    // Unread, so that an announced size costs nothing until its bytes come.
    if (payloadSize > limits_.maxPayloadSize) {
        endOfRead(posixError(EMSGSIZE), false);
        return;
    }

    bool accepted = true;
    if (delegateFlags_ & kDelegateFlagShouldAcceptFrame)
        accepted = dynamic_cast<WLChannelDelegateShouldAcceptFrame&>(*delegate_)
                       .ioFrameChannelShouldAcceptFrameOfType(readSelf_, type, tag, payloadSize);

    if (payloadSize == 0) {
        if (accepted && delegate_ && readStream_ == dispatchObj_channel_)
            delegate_->ioFrameChannelDidReceiveFrameOfType(readSelf_, type, tag, nullptr);
        readNextFrame();
        return;
    }
    frameType_ = type;
    frameTag_ = tag;
    ++readsInFlight_;
    if (accepted) {
        protocol()->readPayloadOfSize(
            payloadSize, readStream_,
            [loop = readLoop_.get()](ErrorPtr error, DataPtr data, const std::uint8_t* bytes, std::uint64_t length) {
                WLChannel& self = *loop->channel;
                if (!self.readBegins(loop))
                    return;
                const WLChannelPtr hold = self.readSelf_;
                self.didReadPayload(std::move(error), std::move(data), bytes, length);
            },
            kInline);
    } else {
        protocol()->readAndDiscardDataOfSize(
            payloadSize, readStream_,
            [loop = readLoop_.get()](ErrorPtr error, bool endOfStream) {
                WLChannel& self = *loop->channel;
                if (!self.readBegins(loop))
                    return;
                const WLChannelPtr hold = self.readSelf_;
                self.didDiscardPayload(std::move(error), endOfStream);
            },
            kInline);
    }
}

void WLChannel::didReadPayload(ErrorPtr error, DataPtr data, const std::uint8_t* bytes, std::uint64_t length)
{
    if (endOfRead(error, length == 0))
        return;
    if (delegate_) {
        auto payload = WLData::create(std::move(data), bytes, length);
        delegate_->ioFrameChannelDidReceiveFrameOfType(readSelf_, frameType_, frameTag_, payload);
    }
    readNextFrame();
}

void WLChannel::didDiscardPayload(ErrorPtr error, bool endOfStream)
{
    if (!endOfRead(error, endOfStream))
        readNextFrame();
}

// True when reading is over. A read error closes the channel at once and is
// reported at the end; the end of the stream (or a frame of type 0) cancels
// it, so writes already issued still go out. A stream the owner has let go
// (close, cancel, another stream) is read no further: its frames are
// refused unasked, and nothing it reports then is recorded.
bool WLChannel::endOfRead(const ErrorPtr& error, bool endOfStream)
{
    if (readStream_ != dispatchObj_channel_) {
        stopReading();
        return true;
    }
    if (error) {
        if (!endError_)
            endError_ = error;
        close();
        stopReading();
        return true;
    }
    if (endOfStream) {
        cancel();
        stopReading();
        return true;
    }
    return false;
}

void WLChannel::stopReading()
{
    readStream_.reset();
    if (readsInFlight_ == 0)
        readSelf_.reset();  // callers hold their own reference until they return
}

void WLChannel::sendFrameOfType(std::uint32_t type, std::uint32_t tag, const DataPtr& withPayload, Callback callback)
{
    if (!((connState_ == kConnStateConnecting || connState_ == kConnStateConnected) && dispatchObj_channel_)) {
        if (callback)
            callback(posixError(EPERM));
        return;
    }
    if (dispatchObj_channel_->pendingWriteBytes() > limits_.maxQueuedWriteBytes) {
        // The peer has stopped reading: end the channel rather than queue without bound.
        if (!endError_)
            endError_ = posixError(ENOBUFS);
        close();
        if (callback)
            protocol()->queue()->async([callback = std::move(callback)] { callback(posixError(ENOBUFS)); });
        return;
    }
    // A write that fails lost bytes: the end reports it. Writes stopped by
    // close are the owner's choice, not a loss.
    protocol()->sendFrameOfType(type, tag, withPayload, dispatchObj_channel_,
                                [weak = weak_from_this(), callback = std::move(callback)](ErrorPtr error) {
                                    if (error && error->code != ECANCELED) {
                                        if (auto self = weak.lock(); self && !self->endError_)
                                            self->endError_ = error;
                                    }
                                    if (callback)
                                        callback(std::move(error));
                                });
}
