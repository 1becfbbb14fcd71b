#pragma once
// The machinery behind IOChannel, shared by its two sources: IOChannel.cpp
// (set-up, writes, waiting for the descriptor, closing) and
// detail/IOChannelReads.cpp (the reads and the bytes read ahead).

#include "platform/dispatch/IOChannel.h"
#include "platform/dispatch/detail/IOStats.h"
#include "platform/dispatch/detail/Region.h"
#include "platform/dispatch/detail/Runtime.h"

#include <asio/posix/stream_descriptor.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace dispatch {

namespace detail {
// A data object over [offset, offset + length) of `region`; the empty one for 0.
inline DataPtr pieceOf(const std::shared_ptr<Data::Region>& region, std::size_t offset, std::size_t length)
{
    if (length == 0)
        return Data::empty();
    return std::make_shared<const Data>(Data::Piece{region, region->bytes + offset, length});
}
} // namespace detail

// Reads and writes are first tried at once on the calling thread (non-blocking
// calls only); when the descriptor is not ready, an Asio thread waits for it
// and carries on. The descriptor is in Asio's reactor only while a wait is
// outstanding, so bytes that arrive while nobody waits wake no thread.
// `mutex` guards every field below it, and serialises every use of `descriptor`.
//
// Nothing that belongs to a caller (handlers, data, the cleanup handler) is
// destroyed while `mutex` is held: a handler may hold the last reference to
// the channel, whose destructor takes the mutex. Finished operations go to a
// Trash that the caller declares before taking the lock.
struct IOChannel::Impl : std::enable_shared_from_this<IOChannel::Impl> {
    Impl(int fd, QueuePtr queue, CleanupHandler cleanup)
        : fd(fd), queue(std::move(queue)), cleanup(std::move(cleanup)), descriptor(detail::ioContext())
    {
    }
    ~Impl()
    {
        // The descriptor belongs to the cleanup handler: never let Asio close it.
        if (descriptor.is_open())
            descriptor.release();
    }

    const int fd;
    const QueuePtr queue;

    mutable std::mutex mutex;
    CleanupHandler cleanup;
    asio::posix::stream_descriptor descriptor;
    bool isSocket = false;
    int waitError = 0;  // why the descriptor cannot be waited for, if it cannot

    enum class Kind { Chunks, Whole, Small, Skip };
    struct ReadOp {
        ReadOp(Kind kind, std::size_t length, QueuePtr queue) : kind(kind), length(length), queue(std::move(queue)) {}
        Kind kind;
        std::size_t length;
        QueuePtr queue;
        bool mayReadAhead = false;
        bool mayCompleteInline = false;
        Handler handler;            // Whole
        std::shared_ptr<Handler> chunkHandler;    // Chunks: called more than once
        BytesHandler bytesHandler;  // Small
        SkipHandler skipHandler;    // Skip
        std::size_t got = 0;
        std::shared_ptr<Data::Region> region;  // Whole: the buffer; Chunks: the one being filled
        std::size_t filled = 0;                // Chunks: bytes of `region` read into
        std::size_t delivered = 0;             // Chunks: bytes of `region` moved to `slice`
        DataPtr slice;                         // Whole: served in one piece from the read-ahead
        std::array<std::uint8_t, kSmallReadLimit> small{};
        int error = 0;
        bool ended = false;
    };
    // Pending reads, oldest first. A vector rather than a deque: there is
    // seldom more than one, and its storage is kept from one read to the next.
    std::vector<ReadOp> reads;
    bool readWaiting = false;
    bool lastReadLarge = false;

    // Bytes read ahead of the reads: [aheadStart, aheadEnd) of `ahead`.
    std::shared_ptr<Data::Region> ahead;
    std::size_t aheadStart = 0, aheadEnd = 0;
    bool aheadHandedOut = false;  // slices of `ahead` were handed over

    struct WriteOp {
        DataPtr data;
        QueuePtr queue;
        Handler handler;
        std::size_t written = 0;
    };
    std::deque<WriteOp> writes;
    bool writeWaiting = false;
    std::size_t queuedWriteBytes = 0;

    bool closed = false;
    bool stopped = false;
    bool gaveUp = false;

    struct Trash {
        std::optional<ReadOp> read;  // the usual one, without an allocation
        std::vector<ReadOp> reads;
        std::vector<WriteOp> writes;
        CleanupHandler cleanup;
    };

    // Write completions gathered while the lock is held, posted as one block
    // per queue when the batch goes out of scope (still under the lock, so
    // their order stays that of the writes).
    struct WriteDone {
        QueuePtr queue;
        Handler handler;
        DataPtr rest;
        int error;
    };
    std::vector<WriteDone> writeBatch;

    void pumpReads(Trash& trash, std::optional<ReadOp>* inlineDone);
    void pumpWrites(Trash& trash);
    // After a wake (or a wait that could not start): the side that waited goes on,
    // finished writes are reported, and an idle closed channel lets go. Under mutex.
    void carryOn(Trash& trash, bool reading);
    void finishRead(Trash& trash, std::optional<ReadOp>* inlineDone);
    void finishWrite(Trash& trash, int error);
    void flushWriteBatch();
    void waitFor(asio::posix::descriptor_base::wait_type type);
    void setLowWater(std::size_t bytes);
    std::size_t lowWater = 1;  // the socket's SO_RCVLOWAT
    static constexpr std::size_t kLowWaterMax = 1024 * 1024;
    void stopAll(int error, Trash& trash);
    void giveUpIfIdle(Trash& trash, int error = 0);

    bool takeFromAhead(ReadOp& op);
    static void flushChunk(ReadOp& op)
    {
        if (op.region && op.filled > op.delivered) {
            op.slice = Data::concat(op.slice, detail::pieceOf(op.region, op.delivered, op.filled - op.delivered));
            op.delivered = op.filled;
        }
    }
    bool fillAhead(int* error, bool* eof, bool* drained);
    static void complete(ReadOp& op);
    static void post(ReadOp& op);
    static void issue(const std::shared_ptr<Impl>& impl, ReadOp op, Completion completion);
};

} // namespace dispatch
