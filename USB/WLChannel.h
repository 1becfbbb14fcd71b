#pragma once
// One end of the peer link: a TCP listener, or one connected stream of frames.
//
// Everything a channel does runs on its protocol's queue (the main queue for
// channels made by channelWithDelegate): source events, stream cleanups, every
// delegate call and every send callback. Call into a channel from that queue;
// no lock is taken. Two callbacks run at once on the caller's thread instead:
// listenOnPort's, and that of a send refused because the channel is neither
// connecting nor connected.
//
// Ownership: a channel holds its delegate, protocol and user info strongly. A
// listener is held by its source's handlers until its cancel handler has run
// and by the cleanup of every stream it accepted; an accepted channel is held
// by its stream's cleanup and by its pending read. So owners may hold channels
// weakly.
//
// Delegate order: didAcceptConnection comes before the new channel's first
// frame is read; per frame at most one shouldAccept, one payload read and one
// didReceive, and the next header is read only after didReceive returned;
// didEndWithError once per channel (nil after an orderly end, including an
// end by close or cancel; an error whenever bytes were lost: a frame cut
// short, a failed write, writes given up, a limit passed).
//
// Limits (per channel; an accepted channel takes its listener's): a frame
// announcing more payload than maxPayloadSize ends the channel with EMSGSIZE
// before any of it is read; a send that finds more than maxQueuedWriteBytes
// still queued (a peer that stopped reading) ends it with ENOBUFS; cancel()
// gives pending writes drainTimeout to finish, then stops them and the end
// reports ETIMEDOUT.

#include "USB/WLChannelDelegate.h"
#include "USB/WLProtocol.h"
#include "platform/dispatch/IOChannel.h"
#include "platform/dispatch/Source.h"
#include "platform/foundation/Error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class WLUSBHub;
namespace plist {
class Value;
}
extern const char* const kWLErrorDomain;  // "WLError"

enum : std::uint8_t {
    kConnStateNone = 0,
    kConnStateConnecting = 1,
    kConnStateConnected = 2,
    kConnStateListening = 3,
};

// Bits of delegateFlags_: the optional delegate methods found when the delegate was set.
enum : std::uint8_t {
    kDelegateFlagShouldAcceptFrame = 1,
    kDelegateFlagDidEnd = 2,
    kDelegateFlagDidAcceptConnection = 4,
};

class WLChannel final : public std::enable_shared_from_this<WLChannel> {
public:
    using Callback = std::function<void(foundation::ErrorPtr error)>;

    // On the main queue's shared protocol.
    static WLChannelPtr channelWithDelegate(std::shared_ptr<WLChannelDelegate> delegate);
    static WLChannelPtr create(std::shared_ptr<WLProtocol> protocol, std::shared_ptr<WLChannelDelegate> delegate);
    static WLChannelPtr create(std::shared_ptr<WLProtocol> protocol);
    static WLChannelPtr create();

    struct Limits {
        std::uint32_t maxPayloadSize = 64u << 20;
        std::size_t maxQueuedWriteBytes = 16u << 20;
        std::chrono::milliseconds drainTimeout{5000};
    };
    const Limits& limits() const { return limits_; }
    void setLimits(const Limits& limits) { limits_ = limits; }

    const std::shared_ptr<WLChannelDelegate>& delegate() const { return delegate_; }
    // Probes the optional methods once, into delegateFlags_.
    void setDelegate(std::shared_ptr<WLChannelDelegate> delegate);

    std::shared_ptr<WLProtocol> protocol() const;
    void setProtocol(std::shared_ptr<WLProtocol> protocol);

    bool isListening() const { return connState_ == kConnStateListening; }
    bool isConnected() const { return connState_ == kConnStateConnecting || connState_ == kConnStateConnected; }

    const std::shared_ptr<WLDescribable>& userInfo() const { return userInfo_; }
    void setUserInfo(std::shared_ptr<WLDescribable> userInfo) { userInfo_ = std::move(userInfo); }

    // Listens on IPv4Address:port (both host order). The callback runs before
    // this returns: nil, or a POSIX error (1 when the channel is not new).
    void listenOnPort(std::uint16_t port, std::uint32_t IPv4Address, Callback callback);
    // Accepts one pending connection; false when accept or making it non-blocking failed.
    bool acceptIncomingConnection(int serverSocketFD);

    // Ends the channel now: pending reads and writes are stopped.
    void close();
    // Ends the channel once pending reads and writes have finished.
    void cancel();

    // Attaches the stream (closing another one held), becomes connected and
    // reads frames. False with POSIX error 1 on a listening channel.
    bool startReadingFromConnectedChannel(const dispatch::IOChannelPtr& channel, foundation::ErrorPtr* error);
    // One frame as one write; the callback gets nil or the write's POSIX error.
    void sendFrameOfType(std::uint32_t type, std::uint32_t tag, const dispatch::DataPtr& withPayload,
                         Callback callback);

    void setConnState(std::int8_t connState) { connState_ = static_cast<std::uint8_t>(connState); }
    // Setting the held object again changes nothing; with neither stream nor
    // source left the state becomes none.
    void setDispatchChannel(dispatch::IOChannelPtr channel);
    void setDispatchSource(dispatch::SourcePtr source);

    // "<WLChannel: 0x… (connected) 127.0.0.1:P>"
    std::string description() const;

    // --- Outgoing connections (WLChannel+Connect.cpp) ---
    // Both need a channel in state none (else POSIX error 1 and nothing
    // changes); once connected the channel reads frames like an accepted one.
    using ConnectCallback = std::function<void(foundation::ErrorPtr error, std::shared_ptr<WLAddress> address)>;
    // TCP to IPv4Address:port (host order), connecting synchronously. The
    // callback runs before this returns, with the peer's address on success.
    void connectToPort(std::uint16_t port, std::uint32_t IPv4Address, ConnectCallback callback);
    // A TCP port on a USB-attached device, through the hub. The callback runs
    // at once when the daemon cannot be reached, else on the main queue with
    // the daemon's answer.
    void connectToPort(int port, const std::shared_ptr<WLUSBHub>& overUSBHub, const plist::Value& deviceID,
                       Callback callback);

private:
    explicit WLChannel(std::shared_ptr<WLProtocol> protocol);
    void acceptPendingConnections(int serverSocketFD);
    void pauseListening();
    void reportEnd(const foundation::ErrorPtr& error);

    // The frame loop (WLChannel+Reading.cpp), one step per read.
    void readNextFrame();
    void didReadHeader(foundation::ErrorPtr error, std::uint32_t type, std::uint32_t tag, std::uint32_t payloadSize);
    void didReadPayload(foundation::ErrorPtr error, dispatch::DataPtr data, const std::uint8_t* bytes,
                        std::uint64_t length);
    void didDiscardPayload(foundation::ErrorPtr error, bool endOfStream);
    bool endOfRead(const foundation::ErrorPtr& error, bool endOfStream);
    struct ReadLoop {
        WLChannel* channel;
    };
    bool readBegins(const ReadLoop* loop);
    void stopReading();

    dispatch::IOChannelPtr dispatchObj_channel_;
    dispatch::SourcePtr dispatchObj_source_;
    foundation::ErrorPtr endError_;
    std::shared_ptr<WLChannelDelegate> delegate_;
    std::uint8_t delegateFlags_ = 0;
    std::uint8_t connState_ = kConnStateNone;
    std::shared_ptr<WLProtocol> protocol_;  // guarded by protocolLock_ (atomic property)

    mutable std::mutex protocolLock_;
    std::shared_ptr<WLDescribable> userInfo_;
    Limits limits_;
    bool acceptStarved_ = false;  // accept ran out of descriptors; said so once

    // Reading state, on the protocol's queue. While reading, the channel holds
    // itself (readSelf_), as the closures of a pending read would.
    // A read's completion names the loop that issued it (a pointer is all it
    // holds, so that it costs no allocation); a stream attached anew starts a
    // new loop, and completions of an old one are ignored.
    dispatch::IOChannelPtr readStream_;
    WLChannelPtr readSelf_;
    std::unique_ptr<ReadLoop> readLoop_;
    std::vector<std::unique_ptr<ReadLoop>> oldReadLoops_;
    int readsInFlight_ = 0;
    std::uint32_t frameType_ = 0;
    std::uint32_t frameTag_ = 0;
    bool inFrameLoop_ = false;
    bool loopAgain_ = false;
};
