#pragma once
// The client of the USB multiplexing daemon as the peer link sees it.
//
// A hub listens on one daemon connection for devices being attached and
// detached, and posts each as a notification on the default notification
// centre (object: the hub; user info: the daemon's broadcast, whole). It
// opens byte streams to a TCP port on an attached device, on a daemon
// connection of their own each. Callers use a hub on the main queue; the
// shared hub listens there.

#include "USB/WLUSBChannel.h"

#include "platform/dispatch/IOChannel.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"

#include <functional>
#include <memory>

extern const char* const WLUSBDeviceDidAttachNotification;  // "WLUSBDeviceDidAttachNotification"
extern const char* const WLUSBDeviceDidDetachNotification;  // "WLUSBDeviceDidDetachNotification"

class WLUSBHub : public std::enable_shared_from_this<WLUSBHub> {
public:
    using ErrorPtr = foundation::ErrorPtr;
    using StartCallback = std::function<void(ErrorPtr error)>;
    using EndCallback = std::function<void(ErrorPtr error)>;
    using ConnectCallback = std::function<void(ErrorPtr error, dispatch::IOChannelPtr stream)>;

    static std::shared_ptr<WLUSBHub> create();
    // One per process, listening on the main queue from its first use.
    static std::shared_ptr<WLUSBHub> sharedHub();

    // Listens once per hub: a later call gets nil at once and changes nothing.
    // onStart gets nil once the daemon has accepted "Listen", else the error;
    // onEnd hears of the end of the listening connection.
    void listenOnQueue(dispatch::QueuePtr queue, StartCallback onStart, EndCallback onEnd);

    // A byte stream to `port` on the device, through a daemon connection of
    // its own on the main queue. onStart (required) gets nil and the stream,
    // which then carries the port's bytes both ways, or the error and no
    // stream; onEnd runs once, when that stream gives its socket up.
    void connectToDevice(const plist::Value& deviceID, int port, ConnectCallback onStart, EndCallback onEnd);

    // "Attached" and "Detached" become notifications; anything else is ignored.
    void handleBroadcastPacket(const WLUSBChannel::Dictionary& broadcast);

private:
    WLUSBHub() = default;
    std::shared_ptr<WLUSBChannel> channel_;
};
