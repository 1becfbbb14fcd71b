// Whatever a peer sends must end the channel cleanly: arbitrary bytes go
// through a socket pair into a connected WLChannel, and the main queue runs
// until the channel has let its stream go.

#include "USB/WLChannel.h"
#include "USB/WLProtocol.h"
#include "platform/dispatch/IOChannel.h"
#include "platform/dispatch/MainLoop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

namespace {

// Accepts frames by their tag's low bit, so both the payload and the discard
// path run; reads every payload byte; answers pings and parses events as the
// application does.
class FuzzDelegate : public WLChannelDelegate, public WLChannelDelegateShouldAcceptFrame, public WLChannelDelegateDidEnd {
public:
    unsigned checksum = 0;
    int ends = 0;

    void ioFrameChannelDidReceiveFrameOfType(const WLChannelPtr& channel, std::uint32_t type, std::uint32_t tag,
                                             const std::shared_ptr<WLData>& payload) override
    {
        if (payload) {
            for (std::uint64_t i = 0; i < payload->length(); ++i)
                checksum += payload->data()[i];
            if (type == 104)
                checksum += dictionaryWithContentsOfDispatchData(payload->dispatchData()).has_value();
        }
        if (type == 102)
            channel->sendFrameOfType(103, tag, nullptr, nullptr);
    }
    bool ioFrameChannelShouldAcceptFrameOfType(const WLChannelPtr&, std::uint32_t, std::uint32_t tag,
                                               std::uint32_t) override
    {
        return (tag & 1) == 0;
    }
    void ioFrameChannelDidEndWithError(const WLChannelPtr&, const foundation::ErrorPtr&) override { ++ends; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    const int device = fds[0];
    const int peer = fds[1];

    auto cleanedUp = std::make_shared<bool>(false);
    auto stream = dispatch::IOChannel::createStream(device, dispatch::mainQueue(), [device, cleanedUp](int) {
        ::close(device);
        *cleanedUp = true;
    });
    auto delegate = std::make_shared<FuzzDelegate>();
    auto channel = WLChannel::create(WLProtocol::sharedProtocolForQueue(dispatch::mainQueue()), delegate);
    channel->startReadingFromConnectedChannel(stream, nullptr);
    stream.reset();

    // The input (at most a few KiB) fits the socket buffer: write it all, then end the stream.
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::send(peer, data + written, size - written, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        written += std::size_t(n);
    }
    ::shutdown(peer, SHUT_WR);

    if (!dispatch::runMainUntil([&] { return *cleanedUp; }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "the channel did not end\n");
        std::abort();
    }
    if (channel->isConnected()) {
        std::fprintf(stderr, "the channel ended but stays connected\n");
        std::abort();
    }
    // Completions still queued behind the cleanup hold the channel: let them run.
    while (dispatch::drainMainQueue() > 0) {
    }
    ::close(peer);
    return 0;
}
