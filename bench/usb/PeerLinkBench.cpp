// Receiving frames over loopback: the peer link (listener, accepted channel,
// frame loop, payload in one buffer, delegate on the main queue) against a
// plain blocking loop that reads the same frames with MSG_WAITALL into one
// reused buffer. A peer thread per connection writes frames as fast as they
// are taken.
//
// Each payload size gets paired runs in this one process: the two readers
// take the same number of frames one right after the other, in alternating
// order, so that a burst of other work on the machine falls on both. Printed
// per size: the median of the per-pair ratios (peer link / plain, frames per
// second of wall time) with their range, and the medians of CPU time per
// frame (the reader's: the process's CPU time less the peer threads'),
// allocations per frame, system calls per frame and copies per payload byte.
// Goals: >= 0.95 of the plain loop for 1 MiB and 4 MiB frames, >= 0.8 for
// 64-byte frames, at most two allocations a frame.
//
// Usage: bench_peerlink [pairs]   (default 11)

#include "USB/WLChannel.h"
#include "desktop/Loopback.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/detail/IOStats.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <thread>
#include <vector>

namespace {

std::atomic<std::uint64_t> allocations{0};

} // namespace

// Every allocation of the process is counted (the peer threads make none
// while they write).
void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // both sides are malloc's
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1 << 20;

void appendBigEndian(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// Frames of `payloadSize` bytes, back to back: enough for about 1 MiB.
Bytes frames(std::size_t payloadSize)
{
    const std::size_t count = std::max<std::size_t>(1, kMiB / (payloadSize + 16));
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

double seconds(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The desktop side: writes its frames over and over until destroyed.
class Peer {
public:
    Peer(int fd, Bytes chunk) : fd_(fd), chunk_(std::move(chunk))
    {
        thread_ = std::thread([this] {
            while (!stop_) {
                const std::uint8_t* p = chunk_.data();
                std::size_t left = chunk_.size();
                while (left > 0) {
                    const ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
                    if (n <= 0)
                        return;
                    p += n;
                    left -= std::size_t(n);
                }
            }
        });
        ::pthread_getcpuclockid(thread_.native_handle(), &clock_);
    }
    ~Peer()
    {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    double cpuSeconds() const { return seconds(clock_); }

private:
    int fd_;
    Bytes chunk_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    clockid_t clock_{};
};

struct Sample {
    double wall = 0;      // seconds
    double cpu = 0;       // reader CPU seconds
    double allocs = 0;    // per frame
    double syscalls = 0;  // per frame
    double copies = 0;    // per payload byte
};

// What a run costs, measured around it.
class Meter {
public:
    explicit Meter(const std::vector<const Peer*>& peers) : peers_(peers)
    {
        for (const Peer* peer : peers_)
            peerCpu_ -= peer->cpuSeconds();
        cpu_ = seconds(CLOCK_PROCESS_CPUTIME_ID);
        allocs_ = allocations.load();
        start_ = Clock::now();
    }
    Sample finish(std::size_t frameCount)
    {
        Sample s;
        s.wall = std::chrono::duration<double>(Clock::now() - start_).count();
        for (const Peer* peer : peers_)
            peerCpu_ += peer->cpuSeconds();
        s.cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_ - peerCpu_;
        s.allocs = double(allocations.load() - allocs_) / double(frameCount);
        return s;
    }

private:
    std::vector<const Peer*> peers_;
    double peerCpu_ = 0, cpu_ = 0;
    std::uint64_t allocs_ = 0;
    Clock::time_point start_;
};

class PlainReader {
public:
    explicit PlainReader(std::size_t payloadSize) : payload_(payloadSize)
    {
        auto [accepted, dialled] = vell::loopback::connectedPair();
        fd_ = accepted;
        peer_ = std::make_unique<Peer>(dialled, frames(payloadSize));
    }
    ~PlainReader()
    {
        peer_.reset();
        ::close(fd_);
    }
    const Peer* peer() const { return peer_.get(); }

    // Reads `count` frames; counts its system calls.
    std::uint64_t read(std::size_t count)
    {
        std::uint64_t calls = 0;
        std::uint8_t header[16];
        for (std::size_t i = 0; i < count; ++i) {
            calls += recvAll(header, sizeof header);
            const std::uint32_t size = (std::uint32_t(header[12]) << 24) | (std::uint32_t(header[13]) << 16)
                | (std::uint32_t(header[14]) << 8) | header[15];
            calls += recvAll(payload_.data(), size);
            checksum_ += payload_[size - 1];
        }
        return calls;
    }

private:
    std::uint64_t recvAll(std::uint8_t* bytes, std::size_t size)
    {
        std::uint64_t calls = 0;
        while (size > 0) {
            const ssize_t n = ::recv(fd_, bytes, size, MSG_WAITALL);
            ++calls;
            if (n <= 0) {
                std::fprintf(stderr, "plain loop: the stream ended\n");
                std::exit(1);
            }
            bytes += n;
            size -= std::size_t(n);
        }
        return calls;
    }

    int fd_ = -1;
    Bytes payload_;
    std::unique_ptr<Peer> peer_;
    unsigned checksum_ = 0;
};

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

class PeerLinkReader {
public:
    explicit PeerLinkReader(std::size_t payloadSize)
    {
        using namespace std::chrono_literals;
        listener_ = WLChannel::channelWithDelegate(delegate_);
        const std::uint16_t port = vell::loopback::freePort();
        foundation::ErrorPtr error;
        listener_->listenOnPort(port, INADDR_LOOPBACK, [&](foundation::ErrorPtr e) { error = e; });
        if (error) {
            std::fprintf(stderr, "listen: %s\n", error->description.c_str());
            std::exit(1);
        }
        const int client = vell::loopback::connect(port);
        dispatch::runMainUntil([&] { return delegate_->accepted == 1; }, 5s);
        peer_ = std::make_unique<Peer>(client, frames(payloadSize));
    }
    ~PeerLinkReader()
    {
        using namespace std::chrono_literals;
        peer_.reset();
        listener_->close();
        dispatch::runMainUntil([&] { return delegate_->ends == 2; }, 5s);
    }
    const Peer* peer() const { return peer_.get(); }

    void read(std::size_t count)
    {
        using namespace std::chrono_literals;
        const std::size_t target = delegate_->frames + count;
        if (!dispatch::runMainUntil([&] { return delegate_->frames >= target; }, 60s)) {
            std::fprintf(stderr, "peer link: frames did not arrive\n");
            std::exit(1);
        }
    }

private:
    std::shared_ptr<CountingDelegate> delegate_ = std::make_shared<CountingDelegate>();
    WLChannelPtr listener_;
    std::unique_ptr<Peer> peer_;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void compare(const char* name, std::size_t payloadSize, std::size_t framesPerRun, int pairs, double goal)
{
    PlainReader plain(payloadSize);
    PeerLinkReader link(payloadSize);
    const std::vector<const Peer*> peers{plain.peer(), link.peer()};
    auto& io = dispatch::detail::ioStats();

    const auto runPlain = [&] {
        Meter meter(peers);
        const std::uint64_t calls = plain.read(framesPerRun);
        Sample s = meter.finish(framesPerRun);
        s.syscalls = double(calls) / double(framesPerRun);
        s.copies = 1;  // kernel to the reused buffer, nothing more
        return s;
    };
    const auto runLink = [&] {
        const std::uint64_t reads = io.readCalls, writes = io.writeCalls, waits = io.waits;
        const std::uint64_t read = io.bytesRead, copied = io.bytesCopied;
        Meter meter(peers);
        link.read(framesPerRun);
        Sample s = meter.finish(framesPerRun);
        // A wait costs three calls: into the reactor, armed, out again.
        s.syscalls = double((io.readCalls - reads) + (io.writeCalls - writes) + 3 * (io.waits - waits))
            / double(framesPerRun);
        const double payloadBytes = double(framesPerRun) * double(payloadSize + 16);
        s.copies = double((io.bytesRead - read) + (io.bytesCopied - copied)) / payloadBytes;
        return s;
    };

    runPlain();  // warm both up
    runLink();
    std::vector<double> ratios, cpuRatios, plainCpu, linkCpu, allocs, linkCalls, plainCalls, copies;
    for (int i = 0; i < pairs; ++i) {
        Sample p, l;
        if (i % 2) {
            l = runLink();
            p = runPlain();
        } else {
            p = runPlain();
            l = runLink();
        }
        ratios.push_back(p.wall / l.wall);
        cpuRatios.push_back(p.cpu / l.cpu);
        plainCpu.push_back(p.cpu / double(framesPerRun) * 1e6);
        linkCpu.push_back(l.cpu / double(framesPerRun) * 1e6);
        allocs.push_back(l.allocs);
        linkCalls.push_back(l.syscalls);
        plainCalls.push_back(p.syscalls);
        copies.push_back(l.copies);
    }
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%-8s throughput ratio %.2f (range %.2f-%.2f over %d pairs; goal >= %.2f) %s\n", name, median(ratios),
                *lo, *hi, pairs, goal, median(ratios) >= goal ? "met" : "NOT MET");
    std::printf("         CPU per frame: peer link %.2f us, plain %.2f us (plain/peer link %.2f)\n", median(linkCpu),
                median(plainCpu), median(cpuRatios));
    std::printf("         per frame: %.2f allocations, %.3f system calls (plain %.2f); %.3f copies per byte\n",
                median(allocs), median(linkCalls), median(plainCalls), median(copies));
}

} // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 11;
    compare("64 B", 64, 200000, pairs, 0.8);
    compare("1 MiB", kMiB, 300, pairs, 0.95);
    compare("4 MiB", 4 * kMiB, 75, pairs, 0.95);
    return 0;
}
