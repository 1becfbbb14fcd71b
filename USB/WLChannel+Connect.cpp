// WLChannel's outgoing connections: over TCP, and to a port of a USB-attached
// device through the usbmuxd hub. Once connected, the channel reads and
// writes frames exactly like an accepted one.

#include "USB/WLChannel.h"

#include "USB/WLUSBHub.h"
#include "USB/detail/Assert.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using dispatch::IOChannel;
using dispatch::IOChannelPtr;
using foundation::ErrorPtr;
using foundation::posixError;

const char* const kWLErrorDomain = "WLError";

namespace {

// connect() on a blocking socket, also when a signal interrupts it (the
// attempt then goes on in the background: wait for its outcome).
int connectBlocking(int fd, const sockaddr_in& address)
{
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return 0;
    if (errno != EINTR)
        return errno;
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) == -1) {
        if (errno != EINTR)
            return errno;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == -1)
        return errno;
    return error;
}

} // namespace

void WLChannel::connectToPort(std::uint16_t port, std::uint32_t IPv4Address, ConnectCallback callback)
{
    WL_ASSERT(protocol() != nullptr);
    auto report = [&callback](ErrorPtr error, std::shared_ptr<WLAddress> address) {
        if (callback)
            callback(std::move(error), std::move(address));
    };
    if (connState_ != kConnStateNone)
        return report(posixError(EPERM), nullptr);
    connState_ = kConnStateConnecting;

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == -1) {
        const int error = errno;
        std::perror("socket(AF_INET, SOCK_STREAM, 0) failed");
        connState_ = kConnStateNone;
        return report(posixError(error), nullptr);
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(IPv4Address);
    // Linux has no SO_NOSIGPIPE: the stream's writes pass MSG_NOSIGNAL instead.

    if (const int error = connectBlocking(fd, address)) {
        ::close(fd);
        connState_ = kConnStateNone;
        return report(posixError(error), nullptr);
    }

    auto self = shared_from_this();
    IOChannelPtr stream = IOChannel::createStream(fd, protocol()->queue(), [self, fd](int error) {
        ::close(fd);
        self->reportEnd(error ? posixError(error) : self->endError_);
    });
    if (!stream) {
        ::close(fd);
        connState_ = kConnStateNone;
        return report(foundation::makeError(kWLErrorDomain, 0), nullptr);
    }

    auto peer = WLAddress::create(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ErrorPtr error;
    startReadingFromConnectedChannel(stream, &error);
    report(error, peer);
}

void WLChannel::connectToPort(int port, const std::shared_ptr<WLUSBHub>& overUSBHub, const plist::Value& deviceID,
                              Callback callback)
{
    WL_ASSERT(protocol() != nullptr);
    if (connState_ != kConnStateNone) {
        if (callback)
            callback(posixError(EPERM));
        return;
    }
    connState_ = kConnStateConnecting;

    auto self = shared_from_this();
    overUSBHub->connectToDevice(
        deviceID, port,
        [self, callback](ErrorPtr error, IOChannelPtr stream) {
            if (error) {
                self->connState_ = kConnStateNone;
            } else {
                self->startReadingFromConnectedChannel(stream, &error);
            }
            if (callback)
                callback(error);
        },
        // The daemon connection's own end is reported; endError_ is not
        // handed over on this path.
        [self](ErrorPtr error) {
            if (self->delegateFlags_ & kDelegateFlagDidEnd)
                dynamic_cast<WLChannelDelegateDidEnd&>(*self->delegate_).ioFrameChannelDidEndWithError(self, error);
            self->endError_.reset();
        });
}
