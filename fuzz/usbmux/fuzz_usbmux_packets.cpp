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
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

char folder[] = "/tmp/fuzz-usbmux-XXXXXX";
std::string socketPath;

void removeFolder()
{
    ::unlink(socketPath.c_str());
    ::rmdir(folder);
}

// The daemon's listening socket, made once per process.
int daemonSocket()
{
    static const int fd = [] {
        socketPath = std::string(::mkdtemp(folder)) + "/usbmuxd";
        std::atexit(removeFolder);
        const std::string& path = socketPath;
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

// The client's last closures let go of it on its queue after a run has
// returned, so libFuzzer would take every run for a leak and scan the heap
// each time. Leaks are still looked for when the process exits.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::vector<char*> args;
    static char noLeakHunt[] = "-detect_leaks=0";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, noLeakHunt);
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
    return 0;
}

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
