// Feeds arbitrary bytes, as the daemon's side of the socket, to a usbmuxd
// client in listen mode (one request waiting, tag 1) and waits for the client
// to end. A crash, a read past a packet or a client that never ends is a find.

#include "USB/WLUSBChannel.h"

#include "platform/dispatch/Queue.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The daemon's listening socket, made once per process.
int daemonSocket()
{
    static const int fd = [] {
        char pattern[] = "/tmp/fuzz-usbmux-XXXXXX";
        const std::string path = std::string(::mkdtemp(pattern)) + "/usbmuxd";
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 4) != 0) {
            std::perror("fuzz daemon");
            std::abort();
        }
        ::setenv("USBMUXD_SOCKET_ADDRESS", path.c_str(), 1);
        return s;
    }();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int listener = daemonSocket();
    static const auto queue = dispatch::Queue::createSerial("fuzz.usbmux");

    std::promise<void> ended;
    auto end = ended.get_future();
    {
        auto channel = WLUSBChannel::create();
        foundation::ErrorPtr error;
        if (!channel->openOnQueue(queue, &error, [&ended](foundation::ErrorPtr) { ended.set_value(); })) {
            std::fprintf(stderr, "open: %s\n", error->description.c_str());
            std::abort();
        }
        queue->async([channel] {
            channel->listenWithBroadcastHandler([](const WLUSBChannel::Dictionary&) {}, [](foundation::ErrorPtr) {});
        });
    }
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::send(peer, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    ::close(peer);
    if (end.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "the client never ended\n");
        std::abort();
    }
    return 0;
}
