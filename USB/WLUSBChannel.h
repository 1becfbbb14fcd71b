#pragma once
// One client connection to the USB multiplexing daemon (usbmuxd).
//
// Requests and replies travel as packets whose payload is a property list;
// requests are numbered by tag from 1 and each reply goes to the callback of
// the request that it answers. In listen mode the connection reads packets
// without end and hands the daemon's broadcasts (tag 0) to a handler. After an
// accepted "Connect" the socket carries the raw bytes of a device port, and
// dispatchChannel() is handed over for that stream.
//
// Every completion, callback and handler runs on the queue given to
// openOnQueue(); the class takes no locks, so callers use it on that queue
// too. At most one packet read is outstanding; writes go out in order.
// Outside listen mode, a packet that answers no waiting request (another tag,
// or a broadcast) fails the waiting requests with "Unexpected reply" and
// closes the connection.
//
// The daemon socket is "/var/run/usbmuxd", or the path in the environment
// variable USBMUXD_SOCKET_ADDRESS (a path, or "UNIX:" followed by a path).

#include "platform/dispatch/Data.h"
#include "platform/dispatch/IOChannel.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

extern const char* const kWLUSBHubErrorDomain;  // "WLUSBHubError"

class WLUSBChannel : public std::enable_shared_from_this<WLUSBChannel> {
public:
    using ErrorPtr = foundation::ErrorPtr;
    using Dictionary = std::optional<plist::Value>;
    using EndHandler = std::function<void(ErrorPtr error)>;
    using BroadcastHandler = std::function<void(const Dictionary& broadcast)>;
    using ResponseCallback = std::function<void(ErrorPtr error, const Dictionary& reply)>;
    using PacketCallback = std::function<void(ErrorPtr error, const Dictionary& dict, std::uint32_t tag)>;
    using SendCallback = std::function<void(ErrorPtr error)>;
    using ReadCallback = std::function<void(ErrorPtr error, dispatch::DataPtr data)>;

    static std::shared_ptr<WLUSBChannel> create();
    // Releases the I/O channel without closing it.
    ~WLUSBChannel();

    // A request: "MessageType" = type and the program's name and version,
    // merged over a copy of `payload` (those keys win).
    static plist::Value packetDictionaryWithPacketType(const std::string& type, const plist::Value* payload);

    bool valid() const { return channel_ != nullptr; }
    const dispatch::IOChannelPtr& dispatchChannel() const { return channel_; }
    int fileDescriptor() const;

    // Connects to the daemon. The end handler runs once, on `queue`, when the
    // I/O channel gives the socket up, with nil or a POSIX-domain error.
    bool openOnQueue(dispatch::QueuePtr queue, ErrorPtr* error, EndHandler onEnd);
    // Listen mode: reads without end, broadcasts to `handler`; `callback` gets
    // the outcome of the "Listen" request.
    void listenWithBroadcastHandler(BroadcastHandler handler, std::function<void(ErrorPtr)> callback);
    // Turns a reply into its error. Leaves an error already in `error` alone;
    // returns false only when it puts an error there.
    bool errorFromPlistResponse(const Dictionary& reply, ErrorPtr* error) const;

    std::uint32_t nextPacketTag() { return ++nextPacketTag_; }
    void sendRequest(const plist::Value& request, ResponseCallback callback);
    void setNeedsReadingPacket();
    void scheduleReadPacketWithBroadcastHandler(BroadcastHandler handler);
    void scheduleReadPacketWithCallback(PacketCallback callback);

    void sendPacketOfType(std::uint32_t type, std::uint32_t overProtocol, std::uint32_t tag,
                          std::span<const std::uint8_t> payload, SendCallback callback);
    // The dictionary as an XML property list in a packet of type 8, protocol 1.
    void sendPacket(const plist::Value& dict, std::uint32_t tag, SendCallback callback);
    void sendDispatchData(dispatch::DataPtr data, SendCallback callback);
    // The buffer is written without copying and kept alive until the write lets go of it.
    void sendData(std::shared_ptr<const plist::Data> data, SendCallback callback);
    void readFromOffset(std::int64_t offset, std::uint64_t length, ReadCallback callback);

    // Closes the I/O channel once pending I/O is done / at once; nothing when never opened.
    void cancel();
    void stop();

private:
    WLUSBChannel() = default;
    // `streamFailed`: the stream can no longer be read as packets.
    using PacketReadCallback =
        std::function<void(ErrorPtr error, const Dictionary& dict, std::uint32_t tag, bool streamFailed)>;
    void readPacket(PacketReadCallback callback);
    void dispatchPacket(const BroadcastHandler& handler, ErrorPtr error, const Dictionary& dict,
                        std::uint32_t tag, bool streamFailed);
    void failAwaitingRequests(const ErrorPtr& error);

    dispatch::IOChannelPtr channel_;
    dispatch::QueuePtr queue_;
    std::uint32_t nextPacketTag_ = 0;
    std::unique_ptr<std::map<std::uint32_t, ResponseCallback>> responseQueue_;
    bool autoReadPackets_ = false;
    bool isReadingPackets_ = false;
};
