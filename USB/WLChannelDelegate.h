#pragma once
// How a channel reports, and the two objects it hands over: the peer's
// address and a received payload.
//
// A delegate implements ioFrameChannelDidReceiveFrameOfType; it implements an
// optional method by also deriving from that method's interface below. The
// channel looks for them once, when the delegate is set.

#include "platform/dispatch/Data.h"
#include "platform/foundation/Error.h"

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class WLChannel;
using WLChannelPtr = std::shared_ptr<WLChannel>;

// What a channel can carry as user info: anything that can describe itself.
class WLDescribable {
public:
    virtual ~WLDescribable() = default;
    virtual std::string description() const = 0;
};

// A peer's socket address.
class WLAddress final : public WLDescribable {
public:
    // Copies `length` bytes (at most sizeof(sockaddr_storage)); a null address
    // is a programming error. Linux addresses carry no length of their own, so
    // the length accept() returned is kept beside them; 0 means no address.
    static std::shared_ptr<WLAddress> create(const sockaddr* sockaddr, socklen_t length);

    // Numeric host text (IPv4 or IPv6); empty for no address or another family.
    std::optional<std::string> name() const;
    // Host byte order; 0 for no address.
    int port() const;
    // "127.0.0.1:P", or "(?)" for no address.
    std::string description() const override;

private:
    WLAddress() = default;
    sockaddr_storage sockaddr_{};
    socklen_t length_ = 0;
};

// A received payload: one contiguous buffer, valid while this object lives.
// Receivers read it and never write through data().
class WLData final : public WLDescribable {
public:
    static std::shared_ptr<WLData> create(dispatch::DataPtr mappedDispatchData, const std::uint8_t* data,
                                          std::uint64_t length);
    ~WLData() override;

    const dispatch::DataPtr& dispatchData() const { return dispatchData_; }
    const std::uint8_t* data() const { return data_; }
    std::uint64_t length() const { return length_; }
    // "<WLData: 0x… (N bytes)>"
    std::string description() const override;

private:
    WLData() = default;
    dispatch::DataPtr dispatchData_;
    const std::uint8_t* data_ = nullptr;
    std::uint64_t length_ = 0;
};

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
