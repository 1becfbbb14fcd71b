// Receiving frames over loopback: the peer link (listener, accepted channel,
// frame loop, payload in one buffer, delegate on the main queue) against a
// plain blocking-socket loop that reads the same frames into one reused
// buffer. A peer thread writes the frames as fast as the reader takes them.
// Goals: 1 MiB frames at least 0.9 of the plain loop's MB/s; 64-byte frames at
// least 0.3 of its frames/s. The ratios are printed after the runs.

#include "desktop/Loopback.h"
#include "USB/WLChannel.h"
#include "platform/dispatch/MainLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1 << 20;

void appendBigEndian(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// `count` frames of `payloadSize` bytes, back to back.
Bytes frames(std::size_t payloadSize, std::size_t count)
{
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) {
        appendBigEndian(out, 1);
        appendBigEndian(out, 107);
        appendBigEndian(out, std::uint32_t(i));
        appendBigEndian(out, std::uint32_t(payloadSize));
        for (std::size_t j = 0; j < payloadSize; ++j)
            out.push_back(std::uint8_t(i + j));
    }
    return out;
}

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

bool recvAll(int fd, std::uint8_t* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, bytes, size, MSG_WAITALL);
        if (n <= 0)
            return false;
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

int listenLoopback(std::uint16_t* port)
{
    const int fd = vell::loopback::listen(0, 4);
    *port = vell::loopback::localPort(fd);
    return fd;
}

int connectLoopback(std::uint16_t port)
{
    const int fd = vell::loopback::connect(port);
    if (fd < 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// The desktop side: writes `chunk` over and over until destroyed.
class Peer {
public:
    Peer(int fd, Bytes chunk) : fd_(fd), chunk_(std::move(chunk))
    {
        thread_ = std::thread([this] {
            while (!stop_ && sendAll(fd_, chunk_.data(), chunk_.size())) {
            }
        });
    }
    ~Peer()
    {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

private:
    int fd_;
    Bytes chunk_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Bytes peerChunk(std::size_t payloadSize)
{
    return frames(payloadSize, payloadSize >= kMiB ? 1 : 256);
}

// Frames per second and payload bytes per second of the best repetition of
// each benchmark: the best is the least disturbed by other work on the machine.
struct Rate {
    double framesPerSecond = 0;
    double bytesPerSecond = 0;
};
std::map<std::string, Rate> rates;

void record(benchmark::State& state, const std::string& name, std::size_t payloadSize, std::size_t framesPerIteration,
            Clock::duration elapsed)
{
    const double frameCount = double(state.iterations()) * double(framesPerIteration);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    state.SetItemsProcessed(std::int64_t(frameCount));
    state.SetBytesProcessed(std::int64_t(frameCount * double(payloadSize)));
    if (seconds <= 0)
        return;
    Rate& best = rates[name];
    if (frameCount / seconds > best.framesPerSecond)
        best = {frameCount / seconds, frameCount * double(payloadSize) / seconds};
}

void BM_PlainLoop(benchmark::State& state, std::size_t payloadSize, std::size_t framesPerIteration, const char* name)
{
    std::uint16_t port = 0;
    const int listening = listenLoopback(&port);
    const int client = connectLoopback(port);
    const int server = ::accept(listening, nullptr, nullptr);
    ::close(listening);
    Clock::duration elapsed{};
    {
        Peer peer(client, peerChunk(payloadSize));
        Bytes payload(payloadSize);
        std::uint8_t header[16];
        unsigned checksum = 0;
        for (auto _ : state) {
            const auto start = Clock::now();
            for (std::size_t i = 0; i < framesPerIteration; ++i) {
                if (!recvAll(server, header, sizeof header))
                    state.SkipWithError("stream ended");
                const std::uint32_t size = (std::uint32_t(header[12]) << 24) | (std::uint32_t(header[13]) << 16)
                    | (std::uint32_t(header[14]) << 8) | header[15];
                if (!recvAll(server, payload.data(), size))
                    state.SkipWithError("stream ended");
                checksum += payload[size - 1];
            }
            elapsed += Clock::now() - start;
        }
        benchmark::DoNotOptimize(checksum);
    }
    ::close(server);
    record(state, name, payloadSize, framesPerIteration, elapsed);
}

class CountingDelegate : public WLChannelDelegate,
                         public WLChannelDelegateDidEnd,
                         public WLChannelDelegateDidAcceptConnection {
public:
    std::size_t frames = 0;
    unsigned checksum = 0;
    int accepted = 0;
    int ends = 0;

    void ioFrameChannelDidReceiveFrameOfType(const WLChannelPtr&, std::uint32_t, std::uint32_t,
                                             const std::shared_ptr<WLData>& payload) override
    {
        ++frames;
        if (payload)
            checksum += payload->data()[payload->length() - 1];
    }
    void ioFrameChannelDidEndWithError(const WLChannelPtr&, const foundation::ErrorPtr&) override { ++ends; }
    void ioFrameChannelDidAcceptConnection(const WLChannelPtr&, const WLChannelPtr&,
                                           const std::shared_ptr<WLAddress>&) override
    {
        ++accepted;
    }
};

void BM_PeerLink(benchmark::State& state, std::size_t payloadSize, std::size_t framesPerIteration, const char* name)
{
    using namespace std::chrono_literals;
    auto delegate = std::make_shared<CountingDelegate>();
    auto listener = WLChannel::channelWithDelegate(delegate);
    std::uint16_t port = 0;
    ::close(listenLoopback(&port));  // a port that was free a moment ago
    foundation::ErrorPtr error;
    listener->listenOnPort(port, INADDR_LOOPBACK, [&](foundation::ErrorPtr e) { error = e; });
    if (error) {
        state.SkipWithError(error->description.c_str());
        return;
    }
    const int client = connectLoopback(port);
    dispatch::runMainUntil([&] { return delegate->accepted == 1; }, 5s);

    Clock::duration elapsed{};
    {
        Peer peer(client, peerChunk(payloadSize));
        for (auto _ : state) {
            const auto start = Clock::now();
            const std::size_t target = delegate->frames + framesPerIteration;
            if (!dispatch::runMainUntil([&] { return delegate->frames >= target; }, 60s))
                state.SkipWithError("frames did not arrive");
            elapsed += Clock::now() - start;
        }
    }
    listener->close();
    dispatch::runMainUntil([&] { return delegate->ends == 2; }, 5s);
    record(state, name, payloadSize, framesPerIteration, elapsed);
}

BENCHMARK_CAPTURE(BM_PlainLoop, 1MiB, kMiB, 32, "plain 1MiB")->UseRealTime()->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeerLink, 1MiB, kMiB, 32, "peerlink 1MiB")->UseRealTime()->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainLoop, 64B, 64, 20000, "plain 64B")->UseRealTime()->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeerLink, 64B, 64, 20000, "peerlink 64B")->UseRealTime()->Repetitions(5)->Unit(benchmark::kMillisecond);

void printRatios()
{
    const auto ratio = [](const char* a, const char* b, double Rate::*field) {
        const double base = rates[b].*field;
        return base > 0 ? rates[a].*field / base : 0.0;
    };
    if (rates.count("peerlink 1MiB") && rates.count("plain 1MiB"))
        std::printf("1 MiB frames: peer link %.0f MB/s, plain loop %.0f MB/s, ratio %.2f (goal >= 0.9)\n",
                    rates["peerlink 1MiB"].bytesPerSecond / 1e6, rates["plain 1MiB"].bytesPerSecond / 1e6,
                    ratio("peerlink 1MiB", "plain 1MiB", &Rate::bytesPerSecond));
    if (rates.count("peerlink 64B") && rates.count("plain 64B"))
        std::printf("64-byte frames: peer link %.0f frames/s, plain loop %.0f frames/s, ratio %.2f (goal >= 0.3)\n",
                    rates["peerlink 64B"].framesPerSecond, rates["plain 64B"].framesPerSecond,
                    ratio("peerlink 64B", "plain 64B", &Rate::framesPerSecond));
}

} // namespace

int main(int argc, char** argv)
{
    // Repetitions in random order, so that a burst of other work on the
    // machine does not fall on one side of a ratio only.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    return 0;
}
