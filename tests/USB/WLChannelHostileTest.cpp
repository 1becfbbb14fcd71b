// The peer link against hostile and broken peers, on a real listener: each
// case must end the way it says, within bounded memory, without a core
// spinning, and the listener must keep listening.

#include "USB/WLChannel.h"

#include "PeerLinkTestSupport.h"

#include <netinet/tcp.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>

using namespace peerlink_test;
using foundation::ErrorPtr;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr std::size_t kMiB = 1 << 20;

// The sanitizers keep freed memory aside and need descriptors of their own
// for their checks: under them, memory is not measured and descriptors are
// not exhausted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

double processCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

std::size_t residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return std::size_t(resident) * std::size_t(::sysconf(_SC_PAGESIZE));
}

// Sends everything, or stops at the first failure (the device hung up).
bool sendAll(int fd, const std::uint8_t* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}
bool sendAll(int fd, const Bytes& bytes) { return sendAll(fd, bytes.data(), bytes.size()); }

// Counts frames, answers pings as the application does, and records ends.
class Delegate : public WLChannelDelegate, public WLChannelDelegateDidEnd, public WLChannelDelegateDidAcceptConnection {
public:
    struct End {
        std::weak_ptr<WLChannel> channel;
        ErrorPtr error;
    };
    std::vector<std::weak_ptr<WLChannel>> accepted;
    std::vector<End> ends;
    std::size_t frames = 0;
    std::uint64_t payloadBytes = 0;

    void ioFrameChannelDidReceiveFrameOfType(const WLChannelPtr& channel, std::uint32_t type, std::uint32_t tag,
                                             const std::shared_ptr<WLData>& payload) override
    {
        ++frames;
        if (payload)
            payloadBytes += payload->length();
        if (type == 102)
            channel->sendFrameOfType(103, tag, nullptr, nullptr);
    }
    void ioFrameChannelDidEndWithError(const WLChannelPtr& channel, const ErrorPtr& error) override
    {
        ends.push_back({channel, error});
    }
    void ioFrameChannelDidAcceptConnection(const WLChannelPtr&, const WLChannelPtr& newChannel,
                                           const std::shared_ptr<WLAddress>&) override
    {
        accepted.push_back(newChannel);
    }
    const End* endOf(const std::weak_ptr<WLChannel>& channel) const
    {
        for (const auto& end : ends)
            if (!end.channel.owner_before(channel) && !channel.owner_before(end.channel))
                return &end;
        return nullptr;
    }
};

// What the peer does, on a thread of its own, with the connected socket; and
// what the device does on the main queue once the connection is accepted.
struct Case {
    const char* name;
    std::function<void(int fd)> peer;
    std::function<void(const WLChannelPtr&)> device;  // may be empty
    const char* domain;                               // of the end's error; null: no error
    int code;
    std::size_t memoryBound;  // growth of resident memory while the case runs
    std::size_t frames;       // frames the device must have received (kAny: not counted)
    bool quiet = false;       // nothing to do but wait: the process must stay nearly idle
    bool smallWindow = false; // the peer connects with a small receive buffer
};
constexpr std::size_t kAny = std::size_t(-1);

int tinyReceiveBuffer(int fd)
{
    const int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return fd;
}

// A receive buffer set before the connection is made keeps the window small
// from the start (one shrunk afterwards can drop the other side's
// acknowledgements and stall both).
int connectWithSmallWindow(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    tinyReceiveBuffer(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Bytes header(std::uint32_t type, std::uint32_t tag, std::uint32_t payloadSize)
{
    return rawFrame(type, tag, {}, 1, payloadSize);
}

class HostilePeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        listener = WLChannel::channelWithDelegate(delegate);
        WLChannel::Limits limits;
        limits.maxQueuedWriteBytes = kMiB;
        limits.drainTimeout = std::chrono::milliseconds(300);
        listener->setLimits(limits);
        port = freeLoopbackPort();
        ErrorPtr error = foundation::makeError("unset", -1);
        listener->listenOnPort(port, kLoopback, [&](ErrorPtr e) { error = e; });
        ASSERT_EQ(error, nullptr);
    }
    void TearDown() override
    {
        listener->close();
        EXPECT_TRUE(runMainUntil([&] { return delegate->endOf(listener) != nullptr; }));
    }

    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    WLChannelPtr listener;
    std::uint16_t port = 0;
};

TEST_F(HostilePeers, EachEndsAsItShouldInBoundedMemory)
{
    const Bytes ping = rawFrame(102, 9);
    Bytes pings;
    for (int i = 0; i < 4096; ++i)
        pings.insert(pings.end(), ping.begin(), ping.end());
    // The peer's own buffers are made before any memory is measured.
    const Bytes oneMiB(kMiB, 7);
    const Bytes whole = concat({header(107, 1, 48 * kMiB), Bytes(48 * kMiB, 3)});

    const Case cases[] = {
        {"announces 0xFFFFFFFF bytes and sends data",
         [&oneMiB](int fd) {
             sendAll(fd, header(107, 1, 0xFFFFFFFF));
             for (int i = 0; i < 256 && sendAll(fd, oneMiB); ++i) {
             }
         },
         nullptr, foundation::kPOSIXErrorDomain, EMSGSIZE, 16 * kMiB, 0},
        {"one whole frame of 48 MiB",
         [&whole](int fd) {
             sendAll(fd, whole);
             ::shutdown(fd, SHUT_WR);
         },
         nullptr, nullptr, 0, 48 * kMiB + 48 * kMiB / 4, 1},
        {"a payload one byte per segment",
         [](int fd) {
             const int on = 1;
             ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
             sendAll(fd, header(107, 1, 20000));
             const std::uint8_t byte = 5;
             for (int i = 0; i < 20000; ++i)
                 sendAll(fd, &byte, 1);
             ::shutdown(fd, SHUT_WR);
         },
         nullptr, nullptr, 0, 2 * kMiB, 1},
        {"floods pings and never reads the pongs",
         [&pings](int fd) {
             while (sendAll(fd, pings)) {
             }
         },
         nullptr, foundation::kPOSIXErrorDomain, ENOBUFS, 64 * kMiB, kAny, false, /*smallWindow=*/true},
        {"stops reading while the device sends 64 KiB frames",
         [](int fd) {
             tinyReceiveBuffer(fd);
             std::uint8_t byte;
             ::recv(fd, &byte, 1, 0);  // until the device hangs up
         },
         [](const WLChannelPtr& channel) {
             const Bytes frame(64 * 1024, 1);
             const auto payload = dispatch::Data::copy(frame.data(), frame.size());
             for (int i = 0; i < 100000 && channel->isConnected(); ++i)
                 channel->sendFrameOfType(107, 0, payload, nullptr);
         },
         foundation::kPOSIXErrorDomain, ENOBUFS, 64 * kMiB, 0},
        {"sends FIN but never reads what the device writes",
         [](int fd) {
             tinyReceiveBuffer(fd);
             std::this_thread::sleep_for(std::chrono::milliseconds(50));  // pacing the peer: the device writes first
             ::shutdown(fd, SHUT_WR);
             std::uint8_t byte;
             ::recv(fd, &byte, 1, MSG_PEEK);
         },
         [](const WLChannelPtr& channel) {
             const Bytes frame(8 * kMiB, 1);
             channel->sendFrameOfType(107, 0, dispatch::Data::copy(frame.data(), frame.size()), nullptr);
         },
         foundation::kPOSIXErrorDomain, ETIMEDOUT, 32 * kMiB, 0, /*quiet=*/true},
        {"half a header, then FIN",
         [](int fd) {
             const Bytes frame = rawFrame(104, 1);
             sendAll(fd, frame.data(), 8);
             ::shutdown(fd, SHUT_WR);
         },
         nullptr, kWLProtocolErrorDomain, 0, 4 * kMiB, 0},
        {"a payload cut short, then FIN",
         [&oneMiB](int fd) {
             sendAll(fd, header(107, 1, 48 * kMiB));
             sendAll(fd, oneMiB);
             ::shutdown(fd, SHUT_WR);
         },
         nullptr, kWLProtocolErrorDomain, 0, 16 * kMiB, 0},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = delegate->accepted.size();
        const int fd = c.smallWindow ? connectWithSmallWindow(port) : connectLoopback(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(runMainUntil([&] { return delegate->accepted.size() > before; }));
        const std::weak_ptr<WLChannel> weak = delegate->accepted.back();
        const std::size_t framesBefore = delegate->frames;
        const std::size_t residentBefore = residentBytes();
        std::size_t residentPeak = residentBefore;

        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::thread peer([&] { c.peer(fd); });
        if (c.device)
            if (auto channel = weak.lock())
                c.device(channel);
        const bool ended = runMainUntil(
            [&] {
                residentPeak = std::max(residentPeak, residentBytes());
                return delegate->endOf(weak) != nullptr;
            },
            20000);
        const double cpu = processCpuSeconds() - cpuBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        ::shutdown(fd, SHUT_RDWR);  // frees a peer still blocked
        peer.join();
        ::close(fd);
        ASSERT_TRUE(ended);

        const ErrorPtr& error = delegate->endOf(weak)->error;
        if (c.domain) {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->domain, c.domain);
            EXPECT_EQ(error->code, c.code) << error->description;
        } else {
            EXPECT_EQ(error, nullptr) << error->domain << " " << error->code;
        }
        if (c.quiet) {
            EXPECT_LT(cpu, 0.3 * wall + 0.05) << "a core spins";
        }
        if (c.frames != kAny) {
            EXPECT_EQ(delegate->frames - framesBefore, c.frames);
        }
        if (!kSanitized) {
            EXPECT_LE(residentPeak - residentBefore, c.memoryBound) << "peak growth " << (residentPeak - residentBefore);
        }
        // Nothing of the channel stays behind once its end is reported and its
        // queued work has run.
        EXPECT_TRUE(runMainUntil([&] { return weak.expired(); }));
    }
}

// Connections beyond the descriptor limit wait in the backlog: the listener
// pauses instead of spinning, says so once, and takes them when it can.
TEST_F(HostilePeers, RunningOutOfDescriptorsPausesTheListener)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers' own checks need descriptors";
    constexpr int kClients = 4;
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(connectLoopback(port));
    for (int fd : clients)
        ASSERT_GE(fd, 0);

    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    ::testing::internal::CaptureStderr();
    // No descriptor above the highest one in use can be had now.
    const int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(probe);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    runMainUntil([] { return false; }, 500);  // the listener's events run meanwhile
    const double cpu = processCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    const std::string written = ::testing::internal::GetCapturedStderr();

    EXPECT_LT(cpu, 0.25 * wall) << "a core spins";
    EXPECT_EQ(written, std::string("accept(): ") + std::strerror(EMFILE) + "\n");
    EXPECT_TRUE(delegate->accepted.empty());
    EXPECT_TRUE(runMainUntil([&] { return delegate->accepted.size() == std::size_t(kClients); }));
    for (int fd : clients)
        ::close(fd);
    EXPECT_TRUE(runMainUntil([&] { return delegate->ends.size() == std::size_t(kClients); }));
}

// Only writes are given up when cancel's drain time has passed: a quiet peer
// keeps a cancelled channel (a replaced one, say) until it goes.
TEST_F(HostilePeers, CancelWaitsForAPendingReadBeyondTheDrainTime)
{
    const int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(runMainUntil([&] { return delegate->accepted.size() == 1; }));
    const std::weak_ptr<WLChannel> weak = delegate->accepted.back();
    weak.lock()->cancel();
    runMainUntil([] { return false; }, 600);  // twice the drain time
    EXPECT_EQ(delegate->endOf(weak), nullptr);
    ::close(fd);
    ASSERT_TRUE(runMainUntil([&] { return delegate->endOf(weak) != nullptr; }));
    EXPECT_EQ(delegate->endOf(weak)->error, nullptr);
}

TEST(WLChannelLimits, DefaultsAreGenerous)
{
    const WLChannel::Limits limits = WLChannel::create()->limits();
    EXPECT_EQ(limits.maxPayloadSize, 64u << 20);
    EXPECT_EQ(limits.maxQueuedWriteBytes, std::size_t(16) << 20);
    EXPECT_EQ(limits.drainTimeout, std::chrono::seconds(5));
}

} // namespace
