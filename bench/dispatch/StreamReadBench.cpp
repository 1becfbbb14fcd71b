// Reading framed data through an I/O channel against a plain blocking loop
// on the same kind of loopback TCP stream: a 16-byte header read, then the
// payload gathered and mapped into one buffer, then the next header.

#include "desktop/Loopback.h"
#include "platform/dispatch/IOChannel.h"

#include <benchmark/benchmark.h>

#include <tuple>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace dispatch;

namespace {

// Both benchmarks read this many frames in each iteration and scale their item and byte counters
// by it, so the figures compare directly. On the channel side the benchmark thread is woken once
// per 64 frames, which spreads that hand-over across the batch.
constexpr int kFramesPerIteration = 64;

// A loopback connection whose far end writes frames of `payload` bytes until stopped.
class FrameSource {
public:
    explicit FrameSource(std::size_t payload)
    {
        std::tie(reader, writer_) = vell::loopback::connectedPair();  // the writer has TCP_NODELAY

        frame_.assign(16 + payload, 'p');
        // Only the last word matters to the readers: it is the payload length in network byte
        // order, from which they size the second read.
        const std::uint32_t header[4] = {htonl(1), htonl(104), 0, htonl(std::uint32_t(payload))};
        std::memcpy(frame_.data(), header, sizeof header);
        thread_ = std::thread([this] {
            // Batches of frames per write, as a busy sender would.
            std::vector<char> batch;
            // Whole frames are added until the batch reaches 256 KiB, so resending it never breaks
            // the framing. A 64-byte payload makes 80-byte frames, 3277 to a batch; a 1 MiB
            // payload passes the limit with one frame.
            while (batch.size() < 256 * 1024)
                batch.insert(batch.end(), frame_.begin(), frame_.end());
            while (!stop_) {
                for (std::size_t off = 0; off < batch.size() && !stop_;) {
                    // A send may take only part of the batch, hence the offset. MSG_NOSIGNAL turns
                    // a closed connection into an error return instead of a SIGPIPE that would end
                    // the process.
                    ssize_t n = ::send(writer_, batch.data() + off, batch.size() - off, MSG_NOSIGNAL);
                    if (n <= 0)
                        return;
                    off += std::size_t(n);
                }
            }
        });
    }
    ~FrameSource()
    {
        // The flag alone can't wake a sender blocked on a full socket buffer; the shutdowns do.
        // The join comes before the close so that the thread never sends on a closed descriptor.
        stop_ = true;
        ::shutdown(reader, SHUT_RDWR);
        ::shutdown(writer_, SHUT_RDWR);
        thread_.join();
        ::close(writer_);
    }
    int reader = -1;

private:
    int writer_ = -1;
    std::vector<char> frame_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// TCP may deliver a frame in pieces, so this loops until size bytes have arrived. End of stream
// and errors both give false; a size of zero succeeds without a recv.
bool readFull(int fd, void* buffer, std::size_t size)
{
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

void BM_PlainLoop(benchmark::State& state)
{
    const auto payload = std::size_t(state.range(0));
    FrameSource source(payload);
    std::vector<char> buffer(payload);
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerIteration; ++i) {
            std::uint32_t header[4];
            // The short circuit guarantees that the header is filled before its length is used.
            // That length must not exceed the buffer, which holds exactly one payload.
            if (!readFull(source.reader, header, sizeof header) || !readFull(source.reader, buffer.data(), ntohl(header[3]))) {
                state.SkipWithError("stream ended");
                return;
            }
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
    state.SetBytesProcessed(state.iterations() * kFramesPerIteration * std::int64_t(payload + 16));
}

// The frame loop on a serial queue; one batch of frames per iteration.
class ChannelReader {
public:
    // The channel gets a duplicate descriptor, so its cleanup handler closes that one and leaves
    // the caller's open.
    explicit ChannelReader(int fd) : queue_(Queue::createSerial("bench")), fd_(::dup(fd))
    {
        channel_ = IOChannel::createStream(fd_, queue_, [fd = fd_](int) { ::close(fd); });
    }
    ~ChannelReader() { channel_->close(IOChannel::CloseMode::Stop); }

    // Starts the read chain and blocks until finish() reports. It must not be called on queue_,
    // which has to be free to run the handlers, and count must be at least 1, since the countdown
    // tests for zero after decrementing.
    bool readFrames(int count)
    {
        {
            std::lock_guard lock(mutex_);
            left_ = count;
            finished_ = false;
        }
        queue_->async([this] { readHeader(); });
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return finished_; });
        return ok_;
    }

private:
    void finish(bool ok)
    {
        std::lock_guard lock(mutex_);
        ok_ = ok;
        finished_ = true;
        cv_.notify_all();
    }
    void readHeader()
    {
        // The handler can run several times for one read, after this function has returned, so the
        // pieces collect in a shared holder.
        auto gathered = std::make_shared<DataPtr>();
        channel_->read(16, queue_, [this, gathered](bool done, DataPtr data, int error) {
            *gathered = Data::concat(*gathered, data);
            if (!done)
                return;
            const void* bytes = nullptr;
            std::size_t size = 0;
            auto mapped = (*gathered)->map(&bytes, &size);
            // The size is checked as well as the error, so a short header is never parsed.
            if (error || size != 16)
                return finish(false);
            std::uint32_t header[4];
            std::memcpy(header, bytes, sizeof header);
            readPayload(ntohl(header[3]));
        });
    }
    void readPayload(std::size_t size)
    {
        auto gathered = std::make_shared<DataPtr>();
        channel_->read(size, queue_, [this, gathered, size](bool done, DataPtr data, int error) {
            *gathered = Data::concat(*gathered, data);
            if (!done)
                return;
            const void* bytes = nullptr;
            std::size_t mappedSize = 0;
            auto mapped = (*gathered)->map(&bytes, &mappedSize);
            if (error || mappedSize != size)
                return finish(false);
            benchmark::DoNotOptimize(bytes);
            // After the last payload no further header is requested, so the next readFrames() call
            // starts on a frame boundary.
            if (--left_ == 0)
                return finish(true);
            readHeader();
        });
    }

    QueuePtr queue_;
    int fd_;
    IOChannelPtr channel_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int left_ = 0;  // touched on the queue only
    bool finished_ = false;
    bool ok_ = false;
};

void BM_IOChannel(benchmark::State& state)
{
    const auto payload = std::size_t(state.range(0));
    FrameSource source(payload);
    // Declared after the source, so it is destroyed first and closes its channel while the sender
    // still exists.
    ChannelReader reader(source.reader);
    for (auto _ : state) {
        if (!reader.readFrames(kFramesPerIteration)) {
            state.SkipWithError("stream ended");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
    state.SetBytesProcessed(state.iterations() * kFramesPerIteration * std::int64_t(payload + 16));
}

} // namespace

// Wall time is used because sending and channel reads happen on other threads, which the benchmark
// thread's CPU time would miss.
BENCHMARK(BM_PlainLoop)->Arg(64)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_IOChannel)->Arg(64)->Arg(1 << 20)->UseRealTime();
