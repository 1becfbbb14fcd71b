#pragma once
// How a channel reports. The two objects it hands over, the peer's address
// and a received payload, have headers of their own (included here).
//
// A delegate implements ioFrameChannelDidReceiveFrameOfType; it implements an
// optional method by also deriving from that method's interface below. The
// channel looks for them once, when the delegate is set.

#include "USB/WLAddress.h"
#include "USB/WLData.h"
#include "USB/WLDescribable.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <memory>

class WLChannel;
using WLChannelPtr = std::shared_ptr<WLChannel>;

class WLChannelDelegate {
public:
    virtual ~WLChannelDelegate() = default;
    // Every accepted frame of a connected channel, in stream order; payload is
    // null when the frame has none.
    virtual void ioFrameChannelDidReceiveFrameOfType(const WLChannelPtr& channel, std::uint32_t type,
                                                     std::uint32_t tag, const std::shared_ptr<WLData>& payload) = 0;
};

// Optional: false has the payload read and dropped. Without it every frame of
// the channel's current stream is accepted.
class WLChannelDelegateShouldAcceptFrame {
public:
    virtual ~WLChannelDelegateShouldAcceptFrame() = default;
    virtual bool ioFrameChannelShouldAcceptFrameOfType(const WLChannelPtr& channel, std::uint32_t type,
                                                       std::uint32_t tag, std::uint32_t payloadSize) = 0;
};

// Optional: once per channel, after its socket is closed; nil after an orderly end.
class WLChannelDelegateDidEnd {
public:
    virtual ~WLChannelDelegateDidEnd() = default;
    virtual void ioFrameChannelDidEndWithError(const WLChannelPtr& channel, const foundation::ErrorPtr& error) = 0;
};

// Optional: on the listener, once per accepted connection. Without it the
// listener closes every connection at once.
class WLChannelDelegateDidAcceptConnection {
public:
    virtual ~WLChannelDelegateDidAcceptConnection() = default;
    virtual void ioFrameChannelDidAcceptConnection(const WLChannelPtr& channel, const WLChannelPtr& newChannel,
                                                   const std::shared_ptr<WLAddress>& fromAddress) = 0;
};
