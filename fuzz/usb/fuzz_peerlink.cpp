// Whatever a peer sends, and however it reads, must end the channel cleanly.
//
// Input: a flags byte, then a program that expands into the peer's stream,
// so that a few bytes of input can make payloads far larger than themselves:
//   flags  bit 0  connect to a real listener (else a socket pair)
//          bit 1  the peer never reads what the device writes
//          bit 2  the device answers every frame with one as large (writes pile up)
//          bit 3  the peer resets the connection at the end (else FIN)
//   then   c < 0x80   the next c + 1 bytes as they stand
//          c >= 0x80  ((c & 0x7F) + 1) * 4 KiB of the next byte, repeated
// The channel's limits are small (1 MiB payloads, 16 KiB of queued writes,
// 20 ms to drain), so that they are reached. The main queue runs until the
// channel has reported its end; one that never ends is a find.

#include "USB/WLChannel.h"
#include "USB/WLProtocol.h"
#include "platform/dispatch/IOChannel.h"
#include "platform/dispatch/MainLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMaxStream = 8u << 20;

// Accepts frames by their tag's low bit, so both the payload and the discard
// path run; reads every payload byte; answers pings and parses events as the
// application does.
class FuzzDelegate : public WLChannelDelegate,
                     public WLChannelDelegateShouldAcceptFrame,
                     public WLChannelDelegateDidEnd,
                     public WLChannelDelegateDidAcceptConnection {
public:
    unsigned checksum = 0;
    int ends = 0;
    bool answerEveryFrame = false;
    WLChannelPtr accepted;

    void ioFrameChannelDidReceiveFrameOfType(const WLChannelPtr& channel, std::uint32_t type, std::uint32_t tag,
                                             const std::shared_ptr<WLData>& payload) override
    {
        if (payload) {
            for (std::uint64_t i = 0; i < payload->length(); i += 61)
                checksum += payload->data()[i];
            if (type == 104)
                checksum += dictionaryWithContentsOfDispatchData(payload->dispatchData()).has_value();
        }
        if (type == 102)
            channel->sendFrameOfType(103, tag, nullptr, nullptr);
        else if (answerEveryFrame)
            channel->sendFrameOfType(type, tag, payload ? payload->dispatchData() : nullptr, [](foundation::ErrorPtr) {});
    }
    bool ioFrameChannelShouldAcceptFrameOfType(const WLChannelPtr&, std::uint32_t, std::uint32_t tag,
                                               std::uint32_t) override
    {
        return (tag & 1) == 0;
    }
    void ioFrameChannelDidEndWithError(const WLChannelPtr&, const foundation::ErrorPtr&) override { ++ends; }
    void ioFrameChannelDidAcceptConnection(const WLChannelPtr&, const WLChannelPtr& newChannel,
                                           const std::shared_ptr<WLAddress>&) override
    {
        accepted = newChannel;
    }
};

WLChannel::Limits smallLimits()
{
    WLChannel::Limits limits;
    limits.maxPayloadSize = 1u << 20;
    limits.maxQueuedWriteBytes = 16u << 10;
    limits.drainTimeout = std::chrono::milliseconds(20);
    return limits;
}

Bytes expand(const std::uint8_t* data, std::size_t size)
{
    Bytes out;
    for (std::size_t i = 0; i < size && out.size() < kMaxStream;) {
        const std::uint8_t c = data[i++];
        if (c < 0x80) {
            const std::size_t n = std::min<std::size_t>(c + 1u, size - i);
            out.insert(out.end(), data + i, data + i + n);
            i += n;
        } else {
            const std::uint8_t fill = i < size ? data[i++] : 0;
            out.insert(out.end(), std::size_t((c & 0x7F) + 1) * 4096, fill);
        }
    }
    return out;
}

// The desktop's side: writes the stream, draining what the device writes
// unless it plays a peer that never reads, then ends, and drains on until
// the device hangs up or the deadline passes.
void playPeer(int& fd, const Bytes& stream, bool neverReads, bool reset)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t written = 0;
    bool ended = false;
    std::uint8_t sink[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        if (!ended && written == stream.size()) {
            if (reset) {
                const linger abort{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                ::close(fd);
                fd = -1;
                return;
            }
            ::shutdown(fd, SHUT_WR);
            ended = true;
        }
        pollfd p{fd, short((neverReads ? 0 : POLLIN) | (ended ? 0 : POLLOUT)), 0};
        if (::poll(&p, 1, 50) < 0)
            return;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
            return;
        if (p.revents & POLLIN) {
            const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n <= 0)
                return;
        }
        if (p.revents & POLLOUT) {
            const ssize_t n = ::send(fd, stream.data() + written, stream.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN)
                return;
            if (n > 0)
                written += std::size_t(n);
        }
        if (ended && neverReads)
            return;  // nothing more to do but leave the device's bytes unread
    }
}

struct Listener {
    std::shared_ptr<FuzzDelegate> delegate = std::make_shared<FuzzDelegate>();
    WLChannelPtr channel = WLChannel::channelWithDelegate(delegate);
    std::uint16_t port = 0;
};

Listener& listener()
{
    static Listener* shared = [] {
        auto* l = new Listener;
        for (std::uint16_t port = 30000 + ::getpid() % 20000; !l->port; ++port) {
            foundation::ErrorPtr error;
            l->channel->listenOnPort(port, INADDR_LOOPBACK, [&](foundation::ErrorPtr e) { error = e; });
            if (!error)
                l->port = port;
        }
        return l;
    }();
    return *shared;
}

int connectTo(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::abort();
    }
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    const Bytes stream = expand(data + 1, size - 1);
    Listener& shared = listener();
    const auto& delegate = shared.delegate;
    delegate->answerEveryFrame = flags & 4;
    const int endsBefore = delegate->ends;

    int peer = -1;
    std::weak_ptr<WLChannel> channel;
    if (flags & 1) {
        shared.channel->setLimits(smallLimits());
        peer = connectTo(shared.port);
        if (!dispatch::runMainUntil([&] { return delegate->accepted != nullptr; }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "the connection was not accepted\n");
            std::abort();
        }
        channel = delegate->accepted;
        delegate->accepted.reset();
    } else {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return 0;
        const int device = fds[0];
        peer = fds[1];
        auto own = WLChannel::create(WLProtocol::sharedProtocolForQueue(dispatch::mainQueue()), delegate);
        own->setLimits(smallLimits());
        auto io = dispatch::IOChannel::createStream(device, dispatch::mainQueue(), [device, own](int) {
            ::close(device);
            dynamic_cast<WLChannelDelegateDidEnd&>(*own->delegate()).ioFrameChannelDidEndWithError(own, nullptr);
        });
        own->startReadingFromConnectedChannel(io, nullptr);
        channel = own;
    }

    std::thread desktop([&] { playPeer(peer, stream, flags & 2, flags & 8); });
    // (The peer's thread gives up after its own deadline, so joining it is safe.)
    const bool ended = dispatch::runMainUntil([&] { return delegate->ends > endsBefore; }, std::chrono::seconds(20));
    desktop.join();
    if (peer >= 0)
        ::close(peer);
    if (!ended) {
        std::fprintf(stderr, "the channel did not end\n");
        std::abort();
    }
    if (auto live = channel.lock(); live && live->isConnected()) {
        std::fprintf(stderr, "the channel ended but stays connected\n");
        std::abort();
    }
    // Completions still queued behind the end hold the channel: let them run.
    while (dispatch::drainMainQueue() > 0) {
    }
    return 0;
}
