/*
 * Exercises a stream channel over real descriptors: reads, writes, closing and cleanup. The
 * fixture gives one end of a socket pair to the channel and keeps the other as the peer, which the
 * tests write to, drain or close. Handlers run on a serial queue and record each delivery in a
 * mutex-guarded log, which the test thread polls. Cleanup closes the channel's descriptor and must
 * come once, after the pending operations have ended. A test that swaps in another channel
 * therefore stops the old one, waits for its cleanup and clears the log first.
 */
#include "platform/dispatch/IOChannel.h"

#include "desktop/Loopback.h"
#include "tests/platform/dispatch/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace dispatch;
using dispatch::test::eventually;

namespace {

// A null buffer reads as empty here, so the log keeps a separate flag to tell no data from empty
// data.
std::string bytesOf(const DataPtr& data)
{
    std::string out;
    if (data)
        data->apply([&](const void* p, std::size_t n) {
            out.append(static_cast<const char*>(p), n);
            return true;
        });
    return out;
}

DataPtr dataOf(const std::string& text)
{
    return Data::copy(text.data(), text.size());
}

// Every delivery of the channel's operations and its cleanup, in the order
// they ran, each checked to run on the queue.
class Log {
public:
    // One delivery. For a read the bytes are what arrived, for a failed or stopped write what was
    // not written; `error` is an errno value, 0 for success.
    struct Entry {
        std::string what;  // the operation's name, or "cleanup"
        bool done;
        std::string bytes;
        bool hasData;
        int error;
    };

    // The closure keeps the queue alive but only points at the log, so the log must outlive every
    // delivery. TearDown ensures this by waiting for the cleanup.
    IOChannel::Handler handler(const std::string& what, const QueuePtr& queue)
    {
        return [this, what, queue](bool done, DataPtr data, int error) {
            add({what, done, bytesOf(data), data != nullptr, error}, queue);
        };
    }
    // The channel leaves closing the descriptor to this handler. Closing it earlier would let the
    // number be reused while operations still refer to it.
    IOChannel::CleanupHandler cleanup(const QueuePtr& queue, int fd)
    {
        return [this, queue, fd](int error) {
            ::close(fd);
            add({"cleanup", true, {}, false, error}, queue);
        };
    }

    // Returns a copy, since the queue may append while the test thread looks through the list.
    std::vector<Entry> entries()
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<Entry> of(const std::string& what)
    {
        std::vector<Entry> out;
        for (auto& e : entries())
            if (e.what == what)
                out.push_back(e);
        return out;
    }
    // True once the newest delivery of that name is final, false if the time runs out first.
    bool waitFinal(const std::string& what)
    {
        return eventually([&] {
            auto list = of(what);
            return !list.empty() && list.back().done;
        });
    }
    bool offQueue() const { return offQueue_; }
    // Leaves `offQueue_` as it is, so a delivery on the wrong queue is still reported in TearDown
    // after the log was cleared.
    void reset()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    void add(Entry entry, const QueuePtr& queue)
    {
        if (!queue->isCurrent())
            offQueue_ = true;
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::atomic<bool> offQueue_{false};
};

// Returns after everything queued before it has run, because the queue is serial. Tests use it to
// show that something has not happened, without sleeping for a guessed time.
void roundTrip(const QueuePtr& queue)
{
    std::atomic<bool> done{false};
    queue->async([&] { done = true; });
    ASSERT_TRUE(eventually([&] { return done.load(); }));
}

// A connected TCP pair on loopback: {accepted, dialled}.
std::pair<int, int> tcpPair()
{
    std::pair<int, int> pair = vell::loopback::connectedPair();
    // A function returning a value cannot use the ASSERT macros, so the failure is recorded and
    // the test goes on.
    EXPECT_GE(pair.first, 0);
    return pair;
}

class IOChannelTest : public ::testing::Test {
protected:
    void SetUp() override { open(socketPair()); }
    void TearDown() override
    {
        // Stop ends whatever the test left pending, so cleanup need not wait for bytes that will
        // never come. Tests that released the channel themselves skip this.
        if (channel_) {
            channel_->close(IOChannel::CloseMode::Stop);
            channel_.reset();
        }
        // Exactly one: a second cleanup would close the descriptor number twice.
        EXPECT_TRUE(eventually([&] { return cleanups() == 1; }));
        // closePeer leaves -1 here, which prevents a second close.
        if (peer_ >= 0)
            ::close(peer_);
        EXPECT_FALSE(log_.offQueue());
    }

    static std::pair<int, int> socketPair()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        return {fds[0], fds[1]};
    }
    // Replaces the channel and the peer without closing either. With a channel already open, the
    // caller first stops it, waits for its cleanup, closes the old peer if still open and resets
    // the log.
    void open(std::pair<int, int> fds)
    {
        peer_ = fds.second;
        channel_ = IOChannel::createStream(fds.first, queue_, log_.cleanup(queue_, fds.first));
    }
    void closePeer()
    {
        ::close(peer_);
        peer_ = -1;
    }
    // The peer descriptor is blocking, so a text larger than the socket buffer waits here until
    // the channel reads.
    void peerWrite(const std::string& text) { ASSERT_EQ(::write(peer_, text.data(), text.size()), ssize_t(text.size())); }
    std::size_t cleanups() { return log_.of("cleanup").size(); }

    // Members are destroyed from the bottom up, so the channel goes before the log and the queue
    // that its handlers use.
    QueuePtr queue_ = Queue::createSerial("io");
    Log log_;
    IOChannelPtr channel_;
    int peer_ = -1;
};

} // namespace

TEST_F(IOChannelTest, ReadDeliversBytesAsTheyArrive)
{
    channel_->read(5, queue_, log_.handler("read", queue_));
    const std::string text = "abcde";
    for (std::size_t i = 0; i < text.size(); ++i) {
        peerWrite(text.substr(i, 1));
        // Waiting for each delivery before the next write keeps two bytes from arriving together
        // as one chunk.
        ASSERT_TRUE(eventually([&] { return log_.of("read").size() == i + 1; }));
    }
    auto reads = log_.of("read");
    for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].bytes, text.substr(i, 1));
        // The request was for 5 bytes, so only the fifth delivery is final.
        EXPECT_EQ(reads[i].done, i + 1 == text.size());
        EXPECT_EQ(reads[i].error, 0);
    }
}

TEST_F(IOChannelTest, ReadsAreServedOneAfterAnotherInOrder)
{
    channel_->read(3, queue_, log_.handler("first", queue_));
    channel_->read(4, queue_, log_.handler("second", queue_));
    // Ten bytes for requests of 3 and 4: each read takes exactly its share, and three bytes are
    // left over.
    peerWrite("abcdefgXYZ");
    ASSERT_TRUE(log_.waitFinal("second"));
    auto all = log_.entries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].what, "first");
    EXPECT_EQ(all[0].bytes, "abc");
    EXPECT_EQ(all[1].bytes, "defg");
    // The rest stays in the socket for the next read.
    channel_->read(3, queue_, log_.handler("third", queue_));
    ASSERT_TRUE(log_.waitFinal("third"));
    EXPECT_EQ(log_.of("third").back().bytes, "XYZ");
}

TEST_F(IOChannelTest, EndOfStreamGivesAnEmptyFinalDeliveryAfterTheBytes)
{
    // The end of the stream may come while a read is waiting or be there before it starts; both
    // must look the same to the handler.
    for (bool endsBeforeRead : {false, true}) {
        SCOPED_TRACE(endsBeforeRead);
        if (endsBeforeRead) {
            channel_->close(IOChannel::CloseMode::Stop);
            // The old cleanup has to be in the log before it is cleared. Arriving later, it would
            // be counted as the new channel's.
            ASSERT_TRUE(eventually([&] { return cleanups() == 1; }));
            ::close(peer_);
            log_.reset();
            open(socketPair());
            peerWrite("0123456789");
            ::shutdown(peer_, SHUT_WR);
            channel_->read(16, queue_, log_.handler("read", queue_));
        } else {
            channel_->read(16, queue_, log_.handler("read", queue_));
            peerWrite("0123456789");
            // The bytes are delivered before the peer shuts down, so the end really finds a read
            // that is already partly served.
            ASSERT_TRUE(eventually([&] { return log_.of("read").size() == 1; }));
            ::shutdown(peer_, SHUT_WR);
        }
        ASSERT_TRUE(log_.waitFinal("read"));
        auto reads = log_.of("read");
        // Only 10 of the 16 bytes exist. They come as a delivery that is not final, followed by an
        // empty final one with error 0: a short stream is no failure.
        ASSERT_EQ(reads.size(), 2u);
        EXPECT_FALSE(reads[0].done);
        EXPECT_EQ(reads[0].bytes, "0123456789");
        EXPECT_TRUE(reads[1].done);
        EXPECT_EQ(reads[1].bytes, "");
        EXPECT_EQ(reads[1].error, 0);
    }
    // Reading on at the end gives the end again.
    channel_->read(4, queue_, log_.handler("again", queue_));
    ASSERT_TRUE(log_.waitFinal("again"));
    EXPECT_EQ(log_.of("again").size(), 1u);
    EXPECT_EQ(log_.of("again").back().bytes, "");
}

TEST_F(IOChannelTest, WritesGoOutWholeAndInOrderWhileAReadIsPending)
{
    // 4 MiB is far more than the socket buffers hold, so this write goes out in many parts. The
    // pattern repeats every 23 bytes, out of step with power-of-two block sizes, so swapped or
    // repeated parts would show.
    std::string big(4 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 23);
    const std::string expected = "first" "second" + big + "last";

    std::string received;
    // The peer must be drained while the channel writes, or the large write would stall. Only this
    // thread touches `received` until the join.
    std::thread reader([&] {
        char buffer[65536];
        while (received.size() < expected.size()) {
            ssize_t n = ::read(peer_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received.append(buffer, std::size_t(n));
        }
    });
    // This read has nothing to receive yet and must not hold up the writes behind it.
    channel_->read(1, queue_, log_.handler("read", queue_));
    channel_->write(dataOf("first"), queue_, log_.handler("w1", queue_));
    // Two pieces in one buffer must go out back to back, with nothing in between.
    channel_->write(Data::concat(dataOf("sec"), dataOf("ond")), queue_, log_.handler("w2", queue_));
    channel_->write(dataOf(big), queue_, log_.handler("w3", queue_));
    channel_->write(dataOf("last"), queue_, log_.handler("w4", queue_));
    ASSERT_TRUE(log_.waitFinal("w4"));
    reader.join();
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text.
    EXPECT_TRUE(received == expected);

    auto all = log_.entries();
    ASSERT_EQ(all.size(), 4u);  // the read is still pending
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(all[i].what, "w" + std::to_string(i + 1));
        EXPECT_TRUE(all[i].done);
        EXPECT_EQ(all[i].error, 0);
        // A write that went out whole hands back no data.
        EXPECT_FALSE(all[i].hasData);
    }
    peerWrite("!");
    ASSERT_TRUE(log_.waitFinal("read"));
    EXPECT_EQ(log_.of("read").back().bytes, "!");
}

TEST_F(IOChannelTest, WriteToAClosedPeerFailsWithoutASignal)
{
    // A SIGPIPE would end the test program; the write must fail instead.
    for (const char* kind : {"socketpair", "tcp", "pipe"}) {
        SCOPED_TRACE(kind);
        // The first round uses the pair from SetUp; the others replace it. Comparing with a
        // std::string compares the text and not the pointers.
        if (kind != std::string("socketpair")) {
            channel_->close(IOChannel::CloseMode::Stop);
            ASSERT_TRUE(eventually([&] { return cleanups() == 1; }));
            log_.reset();
            if (kind == std::string("tcp")) {
                open(tcpPair());
            } else {
                int fds[2];
                ASSERT_EQ(::pipe(fds), 0);
                // A pipe is one-way: the channel gets the writing end and the reading end acts as
                // the peer.
                open({fds[1], fds[0]});
            }
        }
        closePeer();
        // TCP may take the first write before the reset comes back.
        int error = 0;
        // Each attempt has its own name, so waitFinal cannot be satisfied by the delivery of an
        // earlier one.
        for (int attempt = 0; attempt < 20 && error == 0; ++attempt) {
            const std::string name = "w" + std::to_string(attempt);
            channel_->write(dataOf(std::string(1000, 'x')), queue_, log_.handler(name, queue_));
            ASSERT_TRUE(log_.waitFinal(name));
            auto final = log_.of(name).back();
            error = final.error;
            if (error) {
                // The bytes that did not go out come back with the error.
                EXPECT_TRUE(final.hasData);
            }
        }
        // Writing to a closed pipe or socket gives EPIPE, while a reset from the peer can surface
        // as ECONNRESET.
        EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
    }
}

TEST_F(IOChannelTest, CloseStopEndsPendingOperationsAtOnceThenCleansUp)
{
    channel_->read(10, queue_, log_.handler("read", queue_));
    // The peer reads nothing, so this write cannot finish.
    channel_->write(dataOf(std::string(16 << 20, 'x')), queue_, log_.handler("write", queue_));
    channel_->close(IOChannel::CloseMode::Stop);
    ASSERT_TRUE(eventually([&] { return cleanups() == 1; }));

    auto all = log_.entries();
    // Two final deliveries, then the cleanup. The order of the read and the write between
    // themselves is left open.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].what, "cleanup");
    EXPECT_EQ(all[2].error, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(all[i].done);
        EXPECT_EQ(all[i].error, ECANCELED);
    }
    auto write = log_.of("write").back();
    EXPECT_TRUE(write.hasData);
    // Part of the 16 MiB went into the socket before the stop, so what comes back is only the
    // unwritten rest.
    EXPECT_LT(write.bytes.size(), std::size_t(16 << 20));
    EXPECT_EQ(channel_->descriptor(), -1);

    // Operations on a stopped channel still call their handlers, so a caller is told and does not
    // wait forever.
    channel_->read(1, queue_, log_.handler("late-read", queue_));
    channel_->write(dataOf("x"), queue_, log_.handler("late-write", queue_));
    ASSERT_TRUE(log_.waitFinal("late-read"));
    ASSERT_TRUE(log_.waitFinal("late-write"));
    EXPECT_EQ(log_.of("late-read").back().error, ECANCELED);
    EXPECT_EQ(log_.of("late-write").back().error, ECANCELED);
}

TEST_F(IOChannelTest, CloseWaitLetsPendingOperationsFinishFirst)
{
    channel_->read(4, queue_, log_.handler("read", queue_));
    channel_->close(IOChannel::CloseMode::Wait);
    channel_->close(IOChannel::CloseMode::Wait);  // already closing: no effect
    // Had the close not waited for the read, the cleanup would be in the log after this round
    // trip.
    roundTrip(queue_);
    EXPECT_EQ(cleanups(), 0u);

    peerWrite("data");
    ASSERT_TRUE(eventually([&] { return cleanups() == 1; }));
    auto all = log_.entries();
    // Closing twice still gives one cleanup, and it comes after the read that was allowed to
    // finish.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].what, "read");
    EXPECT_EQ(all[0].bytes, "data");
    EXPECT_TRUE(all[0].done);
    EXPECT_EQ(all[0].error, 0);
    EXPECT_EQ(all[1].what, "cleanup");
}

TEST_F(IOChannelTest, CloseStopAfterCloseWaitEndsWhatStillWaits)
{
    channel_->read(4, queue_, log_.handler("read", queue_));
    channel_->close(IOChannel::CloseMode::Wait);
    roundTrip(queue_);
    EXPECT_EQ(cleanups(), 0u);
    // Stop overrides the earlier Wait: the read ends with ECANCELED instead of waiting for four
    // bytes.
    channel_->close(IOChannel::CloseMode::Stop);
    ASSERT_TRUE(eventually([&] { return cleanups() == 1; }));
    auto all = log_.entries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].what, "read");
    EXPECT_TRUE(all[0].done);
    EXPECT_EQ(all[0].error, ECANCELED);
}

TEST_F(IOChannelTest, ReleasedChannelFinishesItsPendingReadThenCleansUp)
{
    channel_->read(3, queue_, log_.handler("read", queue_));
    // Dropping the last reference behaves like a waiting close: the pending read keeps the work
    // going, and cleanup follows once it is done.
    channel_.reset();
    roundTrip(queue_);
    EXPECT_EQ(cleanups(), 0u);
    peerWrite("abc");
    ASSERT_TRUE(eventually([&] { return cleanups() == 1; }));
    ASSERT_EQ(log_.of("read").size(), 1u);
    EXPECT_EQ(log_.of("read").back().bytes, "abc");
}

TEST(IOChannel, HandlerHoldingTheLastReferenceToItsChannel)
{
    // Whichever of the channel's machinery and the handler lets go last
    // destroys the channel; that must never deadlock or lose the cleanup.
    // Reads complete on the Asio thread while their handlers run on other
    // threads, so both orders happen.
    constexpr int kChannels = 300;
    std::atomic<int> cleanups{0}, reads{0};
    std::vector<int> peers;
    for (int i = 0; i < kChannels; ++i) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peers.push_back(fds[1]);
        auto queue = Queue::createSerial("owner");
        auto channel = IOChannel::createStream(fds[0], queue, [&cleanups, fd = fds[0]](int) {
            ::close(fd);
            cleanups.fetch_add(1);
        });
        // The handler owns the channel whose read it serves. This cycle ends only when the read
        // completes and the handler is destroyed, which may then destroy the channel too.
        channel->read(1, queue, [&reads, channel](bool done, DataPtr, int) {
            if (done)
                reads.fetch_add(1);
        });
    }
    for (int fd : peers) {
        // The byte completes the read. Closing the peer straight after adds an end of stream close
        // behind it.
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    }
    EXPECT_TRUE(eventually([&] { return cleanups.load() == kChannels; }));
    // Cleanup follows the read's handler, so once all cleanups are counted the reads must be
    // complete as well.
    EXPECT_EQ(reads.load(), kChannels);
}

// The three read shapes besides chunks: each completes once, with its bytes
// as one piece, or fewer at the end of the stream.
TEST_F(IOChannelTest, WholeSmallAndSkipReadsCompleteOnceEachInOrder)
{
    // The error starts at -1, so an entry that was never filled in cannot pass for success.
    struct Done {
        std::string what, bytes;
        std::size_t pieces = 0;
        int error = -1;
    };
    std::mutex mutex;
    std::vector<Done> done;
    const auto add = [&](Done d) {
        std::lock_guard lock(mutex);
        done.push_back(std::move(d));
    };
    const auto whole = [&](const char* what) {
        // `what` is captured by value because it is a parameter of the outer lambda and gone by
        // the time the read completes.
        return [&, what](bool, DataPtr data, int error) { add({what, bytesOf(data), data->pieces().size(), error}); };
    };
    channel_->readSmall(4, queue_, [&](const std::uint8_t* bytes, std::size_t size, int error) {
        // The bytes are copied within the handler, so nothing depends on how long the pointer
        // stays valid.
        add({"small", std::string(reinterpret_cast<const char*>(bytes), size), 1, error});
    });
    channel_->readWhole(200000, queue_, whole("whole"));
    // Skipped bytes are never handed over; only their number is reported.
    channel_->skip(6, queue_, [&](std::size_t skipped, int error) { add({"skip", std::to_string(skipped), 0, error}); });
    channel_->readWhole(5, queue_, whole("cut short"));

    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    peerWrite("head");
    // Four writes of 50000 bytes must end up in a single buffer of 200000.
    for (std::size_t at = 0; at < big.size(); at += 50000)  // in pieces, as a peer writes
        peerWrite(big.substr(at, 50000));
    // "dropme" is the six bytes to skip. Three remain for a read that wants five, and the shutdown
    // lets it end with "abc" and error 0.
    peerWrite("dropmeabc");
    ::shutdown(peer_, SHUT_WR);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return done.size() == 4;
    }));
    EXPECT_EQ(done[0].what + ":" + done[0].bytes, "small:head");
    EXPECT_EQ(done[1].what, "whole");
    EXPECT_TRUE(done[1].bytes == big);
    EXPECT_EQ(done[1].pieces, 1u) << "one buffer, never joined";
    EXPECT_EQ(done[2].what + ":" + done[2].bytes, "skip:6");
    EXPECT_EQ(done[3].what + ":" + done[3].bytes, "cut short:abc");
    for (const auto& d : done)
        EXPECT_EQ(d.error, 0) << d.what;
}

// Small reads take what the socket holds in one read and are served from it:
// frames already at hand complete inside the call, without a block each.
TEST_F(IOChannelTest, SmallReadsReadAheadAndCompleteInlineWhenAsked)
{
    // Each frame is six bytes, "frame" and a digit, so the hundred of them make 600 bytes, all
    // written before the first read.
    std::string frames;
    for (int i = 0; i < 100; ++i)
        frames += "frame" + std::to_string(i % 10);
    peerWrite(frames);
    std::string seen;  // touched on the queue only
    int issuing = -1, inlineCompletions = 0;
    std::atomic<int> completed{0};
    // The reads are issued on the queue their handlers belong to, so a handler that is ready can
    // run within the call.
    queue_->async([&] {
        for (int i = 0; i < 100; ++i) {
            // Marks the call in progress. A handler that sees its own index ran inside readSmall;
            // one that runs after the loop finds -1 and is not counted.
            issuing = i;
            channel_->readSmall(6, queue_, [&, i](const std::uint8_t* bytes, std::size_t size, int) {
                inlineCompletions += issuing == i;
                seen.append(reinterpret_cast<const char*>(bytes), size);
                ++completed;
            }, IOChannel::Completion::InlineIfReady);
            issuing = -1;
        }
    });
    ASSERT_TRUE(eventually([&] { return completed.load() == 100; }));
    // The last handler raises the count while the issuing block is still running. The round trip
    // lets that block end before the plain variables are read here.
    roundTrip(queue_);
    EXPECT_EQ(seen, frames);
    // The first read may have found nothing yet; every later one was at hand.
    EXPECT_GE(inlineCompletions, 99);
}

// Writes that finish together hand their completions over in one block, and
// what is still queued is counted until it is written.
TEST_F(IOChannelTest, WriteCompletionsComeInOneBlockAndPendingBytesAreCounted)
{
    std::atomic<int> blocks{0}, inBlock{0};
    const std::string big(8 << 20, 'x');  // more than the socket takes at once
    channel_->write(dataOf(big), queue_, [&](bool, DataPtr, int) { inBlock = 0; });
    for (int i = 0; i < 50; ++i)
        channel_->write(dataOf("small"), queue_, [&](bool, DataPtr, int) {
            if (inBlock++ == 0)
                ++blocks;
        });
    // Nobody reads from the peer yet, so the large write is stuck and all 50 small ones are still
    // queued. Each counts for its 5 bytes plus a fixed overhead, which bounds many tiny writes as
    // well as few large ones.
    EXPECT_GE(channel_->pendingWriteBytes(), 50 * (5 + IOChannel::kWriteOverhead));

    std::thread reader([&] {
        std::vector<char> sink(1 << 16);
        // The exact total tells the reader when to stop, since the channel stays open and no end
        // of stream would end the loop.
        std::size_t left = big.size() + 50 * 5;
        while (left > 0) {
            const ssize_t n = ::read(peer_, sink.data(), std::min(sink.size(), left));
            if (n <= 0)
                break;
            left -= std::size_t(n);
        }
    });
    ASSERT_TRUE(eventually([&] { return inBlock.load() == 50; }));
    reader.join();
    // The small writes went out with the big one's last bytes: their
    // completions ran in one go, not a block each.
    EXPECT_LE(blocks.load(), 2);
    // The overhead has to be given back along with the bytes, or the count would never return to
    // 0.
    EXPECT_EQ(channel_->pendingWriteBytes(), 0u);
}
