/*
 * Holds one long-lived daemon connection for broadcasts and makes a separate channel object for
 * each device stream. Listening runs from openOnQueue through the "Listen" request to
 * handleBroadcastPacket, which turns daemon dictionaries into notifications. Connecting runs from
 * a "Connect" request to its reply, after which the raw I/O channel is handed out. channel_
 * belongs to listening alone, so streams never touch it.
 */
#include "USB/WLUSBHub.h"

#include "USB/detail/Assert.h"
#include "platform/foundation/NotificationCenter.h"

#include <mutex>

const char* const WLUSBDeviceDidAttachNotification = "WLUSBDeviceDidAttachNotification";
const char* const WLUSBDeviceDidDetachNotification = "WLUSBDeviceDidDetachNotification";

std::shared_ptr<WLUSBHub> WLUSBHub::create()
{
    // The constructor is private, which rules out make_shared.
    return std::shared_ptr<WLUSBHub>(new WLUSBHub());
}

std::shared_ptr<WLUSBHub> WLUSBHub::sharedHub()
{
    // Never released, not even at exit: socket completions may still reach it.
    static std::shared_ptr<WLUSBHub>* hub = nullptr;
    static std::once_flag once;
    // Threads racing on the first call wait here until the hub exists and its listen call has
    // returned, so hub is never null below.
    std::call_once(once, [] {
        hub = new std::shared_ptr<WLUSBHub>(create());
        (*hub)->listenOnQueue(dispatch::mainQueue(), [](ErrorPtr) {}, nullptr);
    });
    return *hub;
}

void WLUSBHub::listenOnQueue(dispatch::QueuePtr queue, StartCallback onStart, EndCallback onEnd)
{
    if (channel_) {
        if (onStart)
            onStart(nullptr);
        return;
    }
    channel_ = WLUSBChannel::create();
    ErrorPtr error;
    if (!channel_->openOnQueue(std::move(queue), &error, std::move(onEnd))) {
        if (onStart)
            onStart(error);
        return;
    }
    // Needs a hub owned by a shared_ptr, as create() makes it; the handler's strong reference
    // keeps the hub alive while the channel keeps the handler.
    auto self = shared_from_this();
    channel_->listenWithBroadcastHandler(
        [self](const WLUSBChannel::Dictionary& broadcast) { self->handleBroadcastPacket(broadcast); },
        std::move(onStart));
}

void WLUSBHub::connectToDevice(const plist::Value& deviceID, int port, ConnectCallback onStart, EndCallback onEnd)
{
    WL_ASSERT(onStart != nullptr);
    auto channel = WLUSBChannel::create();
    ErrorPtr error;
    if (!channel->openOnQueue(dispatch::mainQueue(), &error, std::move(onEnd))) {
        onStart(error, nullptr);
        return;
    }
    // The daemon wants the port in network byte order, read as a little-endian number.
    const int swapped = ((port & 0xFF) << 8) | (port >> 8);
    // Port 2345 is 0x0929, so swapped is 0x2909, or 10505; the swap holds for ports 0 to 65535.
    auto payload = plist::Value::dictionary({{"DeviceID", deviceID}, {"PortNumber", swapped}});
    auto request = WLUSBChannel::packetDictionaryWithPacketType("Connect", &payload);
    // The reply's callback holds the connection until it has run; then the
    // connection is let go and only the stream handed out keeps the socket.
    channel->sendRequest(request, [channel, onStart = std::move(onStart)](ErrorPtr error,
                                                                         const WLUSBChannel::Dictionary& reply) {
        // An error that came with the callback stays in place; otherwise a refusal in the reply
        // becomes the error, so the one test below covers both.
        channel->errorFromPlistResponse(reply, &error);
        if (error)
            onStart(error, nullptr);
        else
            onStart(nullptr, channel->dispatchChannel());
    });
}

void WLUSBHub::handleBroadcastPacket(const WLUSBChannel::Dictionary& broadcast)
{
    if (!broadcast)
        return;
    const plist::Value* type = broadcast->find("MessageType");
    if (!type || !type->isString())
        return;
    const char* name = nullptr;
    if (type->asString() == "Attached")
        name = WLUSBDeviceDidAttachNotification;
    else if (type->asString() == "Detached")
        name = WLUSBDeviceDidDetachNotification;
    if (!name)
        return;
    // Synchronously, on the listening queue.
    foundation::NotificationCenter::defaultCenter().postNotification(name, this, *broadcast);
}
