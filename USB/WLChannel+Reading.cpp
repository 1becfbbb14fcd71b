// WLChannel: reading frames from a connected stream, and sending them.

#include "USB/WLChannel.h"

#include <cerrno>

using dispatch::DataPtr;
using dispatch::IOChannelPtr;
using foundation::ErrorPtr;
using foundation::posixError;

namespace {
// Returns true when reading must stop.
using EndOfReadHandler = std::function<bool(const ErrorPtr& error, bool endOfStream)>;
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

    auto self = shared_from_this();
    // An error closes the channel at once; the end of the stream (or a frame
    // of type 0) cancels it, so writes already issued still go out.
    auto endOfRead = std::make_shared<const EndOfReadHandler>([self](const ErrorPtr& error, bool endOfStream) {
        if (error) {
            self->endError_ = error;
            self->close();
            return true;
        }
        if (endOfStream) {
            self->cancel();
            return true;
        }
        return false;
    });

    protocol()->readFramesOverChannel(channel, [endOfRead, channel, self](ErrorPtr error, std::uint32_t type,
                                                                          std::uint32_t tag, std::uint32_t payloadSize,
                                                                          WLProtocol::Resume resume) {
        if ((*endOfRead)(error, type == kFrameTypeEnd))
            return;

        // Frames still arriving on a stream the channel has let go are refused unasked.
        bool accepted = true;
        if (self->dispatchObj_channel_ != channel)
            accepted = false;
        else if (self->delegateFlags_ & kDelegateFlagShouldAcceptFrame)
            accepted = dynamic_cast<WLChannelDelegateShouldAcceptFrame&>(*self->delegate_)
                           .ioFrameChannelShouldAcceptFrameOfType(self, type, tag, payloadSize);

        if (payloadSize == 0) {
            if (accepted && self->delegate_)
                self->delegate_->ioFrameChannelDidReceiveFrameOfType(self, type, tag, nullptr);
            resume();
        } else if (accepted) {
            self->protocol()->readPayloadOfSize(
                payloadSize, channel,
                [endOfRead, self, resume = std::move(resume), type, tag](
                    ErrorPtr error, DataPtr contiguousData, const std::uint8_t* buffer, std::uint64_t bufferSize) {
                    if ((*endOfRead)(error, bufferSize == 0))
                        return;
                    if (self->delegate_) {
                        auto payload = WLData::create(std::move(contiguousData), buffer, bufferSize);
                        self->delegate_->ioFrameChannelDidReceiveFrameOfType(self, type, tag, payload);
                    }
                    resume();
                });
        } else {
            self->protocol()->readAndDiscardDataOfSize(
                payloadSize, channel, [endOfRead, resume = std::move(resume)](ErrorPtr error, bool endOfStream) {
                    if (!(*endOfRead)(error, endOfStream))
                        resume();
                });
        }
    });
    return true;
}

void WLChannel::sendFrameOfType(std::uint32_t type, std::uint32_t tag, const DataPtr& withPayload, Callback callback)
{
    if ((connState_ == kConnStateConnecting || connState_ == kConnStateConnected) && dispatchObj_channel_) {
        protocol()->sendFrameOfType(type, tag, withPayload, dispatchObj_channel_, std::move(callback));
    } else if (callback) {
        callback(posixError(EPERM));
    }
}
