#include "platform/dispatch/IOChannel.h"

#include "platform/dispatch/detail/IOStats.h"
#include "platform/dispatch/detail/Region.h"
#include "platform/dispatch/detail/Runtime.h"

#include <asio/posix/stream_descriptor.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace dispatch {

namespace detail {
IOStats& ioStats()
{
    static IOStats* stats = new IOStats;
    return *stats;
}
} // namespace detail

namespace {

// The largest buffer one chunked read fills before handing its bytes over;
// also the most one turn reads before other work gets a go.
constexpr std::size_t kReadChunk = std::size_t(1) << 20;
constexpr int kMaxIov = 64;

using HandlerPtr = std::shared_ptr<IOChannel::Handler>;
using detail::count;
using detail::ioStats;

// writev() for descriptors that are not sockets (pipes), without the SIGPIPE
// that writing to a closed reader raises: the signal is blocked on this
// thread for the call, and one that the call raised is taken off again.
ssize_t writeWithoutSignal(int fd, const iovec* iov, int count)
{
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t n = ::writev(fd, iov, count);
    const int error = errno;
    if (n < 0 && error == EPIPE) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

DataPtr pieceOf(const std::shared_ptr<Data::Region>& region, std::size_t offset, std::size_t length)
{
    if (length == 0)
        return Data::empty();
    return std::make_shared<const Data>(Data::Piece{region, region->bytes + offset, length});
}

} // namespace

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
        HandlerPtr chunkHandler;    // Chunks: called more than once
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
            op.slice = Data::concat(op.slice, pieceOf(op.region, op.delivered, op.filled - op.delivered));
            op.delivered = op.filled;
        }
    }
    bool fillAhead(int* error, bool* eof, bool* drained);
    static void complete(ReadOp& op);
    static void post(ReadOp& op);
    static void issue(const std::shared_ptr<Impl>& impl, ReadOp op, Completion completion);
};

// Serves `op` from the bytes read ahead; true when it took any.
bool IOChannel::Impl::takeFromAhead(ReadOp& op)
{
    const std::size_t available = aheadEnd - aheadStart;
    const std::size_t need = op.length - op.got;
    if (available == 0 || need == 0)
        return false;
    const std::size_t n = std::min(available, need);
    const unsigned char* from = ahead->bytes + aheadStart;
    switch (op.kind) {
    case Kind::Small:
        std::memcpy(op.small.data() + op.got, from, n);
        break;
    case Kind::Whole:
        if (op.got == 0 && n == op.length) {
            op.slice = pieceOf(ahead, aheadStart, n);  // no copy
            aheadHandedOut = true;
            break;
        }
        if (!op.region) {
            try {
                op.region = Data::Region::allocate(op.length);
            } catch (const std::bad_alloc&) {
                op.error = ENOMEM;
                return false;
            }
        }
        std::memcpy(op.region->bytes + op.got, from, n);
        count(ioStats().bytesCopied, n);
        break;
    case Kind::Chunks:
        op.slice = Data::concat(op.slice, pieceOf(ahead, aheadStart, n));
        aheadHandedOut = true;
        break;
    case Kind::Skip:
        break;
    }
    op.got += n;
    aheadStart += n;
    return true;
}

// One read into the read-ahead buffer, which is empty on entry.
bool IOChannel::Impl::fillAhead(int* error, bool* eof, bool* drained)
{
    // A region that slices were made of belongs to them: start a new one
    // rather than overwrite it.
    if (!ahead || aheadHandedOut) {
        try {
            ahead = Data::Region::allocate(kReadAhead);
        } catch (const std::bad_alloc&) {
            *error = ENOMEM;
            return false;
        }
        aheadHandedOut = false;
    }
    aheadStart = aheadEnd = 0;
    for (;;) {
        const ssize_t n = ::read(fd, ahead->bytes, ahead->size);
        count(ioStats().readCalls);
        if (n > 0) {
            count(ioStats().bytesRead, std::size_t(n));
            aheadEnd = std::size_t(n);
            *drained = std::size_t(n) < ahead->size;
            return true;
        }
        if (n == 0) {
            *eof = true;
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            *error = errno;
        *drained = true;
        return false;
    }
}

void IOChannel::Impl::pumpReads(Trash& trash, std::optional<ReadOp>* inlineDone)
{
    while (!reads.empty() && !readWaiting) {
        ReadOp& op = reads.front();
        bool drained = false;
        std::size_t thisTurn = 0;
        while (op.got < op.length && !op.error && !op.ended) {
            if (takeFromAhead(op))
                continue;
            if (op.error || drained || thisTurn >= kReadChunk)
                break;
            const std::size_t need = op.length - op.got;
            if (op.mayReadAhead && need < kReadAhead) {
                if (fillAhead(&op.error, &op.ended, &drained))
                    thisTurn += aheadEnd;
                continue;
            }
            // Straight into the operation's own buffer.
            unsigned char* into = nullptr;
            std::size_t room = need;
            switch (op.kind) {
            case Kind::Small:
                into = op.small.data() + op.got;
                break;
            case Kind::Whole:
                if (!op.region) {
                    try {
                        op.region = Data::Region::allocate(op.length);
                    } catch (const std::bad_alloc&) {
                        op.error = ENOMEM;
                        continue;
                    }
                }
                into = op.region->bytes + op.got;
                break;
            case Kind::Chunks:
                if (!op.region || op.filled == op.region->size) {
                    flushChunk(op);
                    op.region = Data::Region::allocate(std::min(need, kReadChunk));
                    op.filled = op.delivered = 0;
                }
                into = op.region->bytes + op.filled;
                room = std::min(need, op.region->size - op.filled);
                break;
            case Kind::Skip:
                if (!ahead || aheadHandedOut) {
                    ahead = Data::Region::allocate(kReadAhead);
                    aheadHandedOut = false;
                }
                aheadStart = aheadEnd = 0;
                into = ahead->bytes;
                room = std::min(need, ahead->size);
                break;
            }
            const ssize_t n = ::read(fd, into, room);
            count(ioStats().readCalls);
            if (n > 0) {
                count(ioStats().bytesRead, std::size_t(n));
                op.got += std::size_t(n);
                if (op.kind == Kind::Chunks)
                    op.filled += std::size_t(n);
                thisTurn += std::size_t(n);
                // A short read has emptied the socket: wait rather than ask
                // again (arming the wait re-checks readiness, so nothing is missed).
                drained = std::size_t(n) < room;
            } else if (n == 0) {
                op.ended = true;
            } else if (errno == EINTR) {
                continue;
            } else {
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    op.error = errno;
                drained = true;
            }
        }
        flushChunk(op);
        if (op.got == op.length || op.error || op.ended) {
            finishRead(trash, inlineDone);
            if (inlineDone && *inlineDone)
                return;
            continue;
        }
        if (op.kind == Kind::Chunks && op.slice && op.slice->size()) {
            auto handler = op.chunkHandler;
            op.queue->async([handler, chunk = std::move(op.slice)] { (*handler)(false, chunk, 0); });
            op.slice = nullptr;
        }
        if (waitError) {
            op.error = waitError;
            finishRead(trash, inlineDone);
            if (inlineDone && *inlineDone)
                return;
            continue;
        }
        // A large read waits for a good share of what it still needs, not
        // for every segment: fewer wake-ups, more bytes per read.
        const std::size_t want = op.kind == Kind::Whole || op.kind == Kind::Skip
            ? std::min(op.length - op.got, kLowWaterMax) : 1;
        setLowWater(want);
        waitFor(asio::posix::descriptor_base::wait_read);
        return;
    }
}

void IOChannel::Impl::setLowWater(std::size_t bytes)
{
    if (!isSocket || bytes == lowWater)
        return;
    const int value = int(bytes);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value) == 0)
        lowWater = bytes;
    count(ioStats().readCalls);  // a system call all the same
}

// Calls the handler of a finished read, on the calling thread.
void IOChannel::Impl::complete(ReadOp& op)
{
    switch (op.kind) {
    case Kind::Whole: {
        DataPtr data = op.slice ? op.slice : op.region ? pieceOf(op.region, 0, op.got) : Data::empty();
        op.handler(true, std::move(data), op.error);
        break;
    }
    case Kind::Small:
        op.bytesHandler(op.small.data(), op.got, op.error);
        break;
    case Kind::Skip:
        op.skipHandler(op.got, op.error);
        break;
    case Kind::Chunks:
        (*op.chunkHandler)(true, op.slice ? op.slice : Data::empty(), op.error);
        break;
    }
}

// Hands a finished read to its queue.
void IOChannel::Impl::post(ReadOp& op)
{
    switch (op.kind) {
    case Kind::Whole: {
        DataPtr data = op.slice ? op.slice : op.region ? pieceOf(op.region, 0, op.got) : Data::empty();
        if (op.handler)
            op.queue->async([handler = std::move(op.handler), data = std::move(data), error = op.error] {
                handler(true, data, error);
            });
        break;
    }
    case Kind::Small:
        if (op.bytesHandler)
            op.queue->async([handler = std::move(op.bytesHandler), small = op.small, got = op.got, error = op.error] {
                handler(small.data(), got, error);
            });
        break;
    case Kind::Skip:
        if (op.skipHandler)
            op.queue->async([handler = std::move(op.skipHandler), got = op.got, error = op.error] { handler(got, error); });
        break;
    case Kind::Chunks:
        if (*op.chunkHandler) {
            // Bytes before an end or an error go first, in a delivery of their own.
            DataPtr chunk = op.slice ? op.slice : Data::empty();
            if (op.got < op.length && chunk->size())
                op.queue->async([handler = op.chunkHandler, chunk, error = op.error] {
                    (*handler)(false, chunk, 0);
                    (*handler)(true, Data::empty(), error);
                });
            else
                op.queue->async([handler = op.chunkHandler, chunk, error = op.error] { (*handler)(true, chunk, error); });
        }
        break;
    }
}

void IOChannel::Impl::finishRead(Trash& trash, std::optional<ReadOp>* inlineDone)
{
    ReadOp& op = reads.front();
    if (inlineDone && op.mayCompleteInline) {
        inlineDone->emplace(std::move(op));
    } else {
        post(op);
        if (!trash.read)
            trash.read.emplace(std::move(op));
        else
            trash.reads.push_back(std::move(op));
    }
    reads.erase(reads.begin());
}

void IOChannel::Impl::finishWrite(Trash& trash, int error)
{
    WriteOp& op = writes.front();
    queuedWriteBytes -= op.data->size() + kWriteOverhead;
    if (op.handler)
        writeBatch.push_back({op.queue, std::move(op.handler),
                              error ? op.data->subrange(op.written, op.data->size() - op.written) : nullptr, error});
    trash.writes.push_back(std::move(op));
    writes.pop_front();
}

void IOChannel::Impl::flushWriteBatch()
{
    std::size_t from = 0;
    while (from < writeBatch.size()) {
        std::size_t to = from + 1;
        while (to < writeBatch.size() && writeBatch[to].queue == writeBatch[from].queue)
            ++to;
        if (to - from == 1) {
            WriteDone& done = writeBatch[from];
            done.queue->async([handler = std::move(done.handler), rest = std::move(done.rest), error = done.error] {
                handler(true, rest, error);
            });
        } else {
            QueuePtr queue = writeBatch[from].queue;
            auto batch = std::make_shared<std::vector<WriteDone>>(std::make_move_iterator(writeBatch.begin() + from),
                                                                  std::make_move_iterator(writeBatch.begin() + to));
            queue->async([batch] {
                for (WriteDone& done : *batch)
                    done.handler(true, done.rest, done.error);
            });
        }
        from = to;
    }
    writeBatch.clear();
}

void IOChannel::Impl::pumpWrites(Trash& trash)
{
    while (!writes.empty() && !writeWaiting) {
        WriteOp& op = writes.front();
        const std::size_t total = op.data->size();
        int error = 0;
        bool again = false;
        while (op.written < total) {
            iovec iov[kMaxIov];
            int count = 0;
            std::size_t skip = op.written;
            for (const Data::Piece& piece : op.data->pieces()) {
                if (skip >= piece.size) {
                    skip -= piece.size;
                    continue;
                }
                iov[count].iov_base = const_cast<unsigned char*>(piece.bytes + skip);
                iov[count].iov_len = piece.size - skip;
                skip = 0;
                if (++count == kMaxIov)
                    break;
            }
            ssize_t n;
            if (isSocket) {
                msghdr msg{};
                msg.msg_iov = iov;
                msg.msg_iovlen = std::size_t(count);
                // No SIGPIPE when the peer has gone: the write fails with EPIPE instead.
                n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
            } else {
                n = writeWithoutSignal(fd, iov, count);
            }
            detail::count(ioStats().writeCalls);
            if (n > 0) {
                op.written += std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
                again = true;
            else
                error = errno;
            break;
        }
        if (again) {
            if (!waitError) {
                waitFor(asio::posix::descriptor_base::wait_write);
                return;
            }
            error = waitError;
        }
        finishWrite(trash, error);
    }
}

void IOChannel::Impl::waitFor(asio::posix::descriptor_base::wait_type type)
{
    const bool reading = type == asio::posix::descriptor_base::wait_read;
    if (!descriptor.is_open()) {
        asio::error_code ec;
        descriptor.assign(fd, ec);
        if (ec) {
            waitError = ec.value();
            // Nothing will wake this operation: end it on a worker.
            detail::postToWorkers([self = shared_from_this(), reading] {
                Trash trash;
                std::lock_guard lock(self->mutex);
                if (reading)
                    self->pumpReads(trash, nullptr);
                else
                    self->pumpWrites(trash);
                self->flushWriteBatch();
                self->giveUpIfIdle(trash);
            });
            return;
        }
    }
    count(ioStats().waits);
    (reading ? readWaiting : writeWaiting) = true;
    descriptor.async_wait(type, [self = shared_from_this(), reading](const asio::error_code& ec) {
        Trash trash;
        std::lock_guard lock(self->mutex);
        (reading ? self->readWaiting : self->writeWaiting) = false;
        if (!self->readWaiting && !self->writeWaiting && self->descriptor.is_open())
            self->descriptor.release();
        if (self->gaveUp)
            return;
        if (ec && ec != asio::error::operation_aborted) {
            // The wait itself failed: end the operation that waited.
            if (reading && !self->reads.empty()) {
                self->reads.front().error = ec.value();
                self->finishRead(trash, nullptr);
            } else if (!reading && !self->writes.empty()) {
                self->finishWrite(trash, ec.value());
            }
        }
        if (reading)
            self->pumpReads(trash, nullptr);
        else
            self->pumpWrites(trash);
        self->flushWriteBatch();
        self->giveUpIfIdle(trash);
    });
}

void IOChannel::Impl::stopAll(int error, Trash& trash)
{
    while (!reads.empty()) {
        reads.front().error = error;
        finishRead(trash, nullptr);
    }
    while (!writes.empty())
        finishWrite(trash, error);
    flushWriteBatch();
    if (descriptor.is_open()) {
        asio::error_code ignored;
        descriptor.cancel(ignored);
    }
}

void IOChannel::Impl::giveUpIfIdle(Trash& trash, int error)
{
    if (!closed || gaveUp || !reads.empty() || !writes.empty())
        return;
    gaveUp = true;
    // Out of the reactor before the cleanup closes the descriptor; a wait
    // still outstanding ends as aborted.
    if (descriptor.is_open())
        descriptor.release();
    // Every final delivery is queued by now; on the channel's own queue the
    // cleanup comes after those addressed to it.
    trash.cleanup = std::move(cleanup);
    cleanup = nullptr;
    if (trash.cleanup)
        queue->async([cleanup = trash.cleanup, error] { cleanup(error); });
}

IOChannel::IOChannel() = default;

IOChannel::~IOChannel()
{
    // Dropping the last reference gives the descriptor up once pending work is over.
    close(CloseMode::Wait);
}

IOChannelPtr IOChannel::createStream(int fd, QueuePtr queue, CleanupHandler cleanup)
{
    IOChannelPtr channel(new IOChannel());
    channel->impl_ = std::make_shared<Impl>(fd, queue ? std::move(queue) : globalQueue(), std::move(cleanup));
    Impl& impl = *channel->impl_;
    Impl::Trash trash;
    std::lock_guard lock(impl.mutex);
    int openError = 0;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0))
        openError = errno;
    if (!openError) {
        int type = 0;
        socklen_t length = sizeof type;
        impl.isSocket = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
    }
    if (openError) {
        impl.closed = true;
        impl.giveUpIfIdle(trash, openError);
    }
    return channel;
}

void IOChannel::Impl::issue(const std::shared_ptr<Impl>& impl, ReadOp op, Completion completion)
{
    std::optional<ReadOp> done;
    {
        Trash trash;
        std::lock_guard lock(impl->mutex);
        if (!op.queue)
            op.queue = impl->queue;
        const bool large = op.length >= kReadAhead;
        op.mayReadAhead = !large && !impl->lastReadLarge;
        impl->lastReadLarge = large;
        op.mayCompleteInline = completion == Completion::InlineIfReady;
        if (impl->closed || op.length == 0) {
            op.error = impl->closed ? ECANCELED : 0;
            impl->reads.insert(impl->reads.begin(), std::move(op));
            impl->finishRead(trash, &done);
        } else {
            impl->reads.push_back(std::move(op));
            if (impl->reads.size() == 1)
                impl->pumpReads(trash, &done);
        }
    }
    if (done)
        complete(*done);
}

void IOChannel::read(std::size_t length, QueuePtr queue, Handler handler)
{
    Impl::ReadOp op(Impl::Kind::Chunks, length, std::move(queue));
    op.chunkHandler = std::make_shared<Handler>(std::move(handler));
    Impl::issue(impl_, std::move(op), Completion::Queued);
}

void IOChannel::readWhole(std::size_t length, QueuePtr queue, Handler handler, Completion completion)
{
    Impl::ReadOp op(Impl::Kind::Whole, length, std::move(queue));
    op.handler = std::move(handler);
    Impl::issue(impl_, std::move(op), completion);
}

void IOChannel::readSmall(std::size_t length, QueuePtr queue, BytesHandler handler, Completion completion)
{
    Impl::ReadOp op(Impl::Kind::Small, std::min(length, kSmallReadLimit), std::move(queue));
    op.bytesHandler = std::move(handler);
    Impl::issue(impl_, std::move(op), completion);
}

void IOChannel::skip(std::size_t length, QueuePtr queue, SkipHandler handler, Completion completion)
{
    Impl::ReadOp op(Impl::Kind::Skip, length, std::move(queue));
    op.skipHandler = std::move(handler);
    Impl::issue(impl_, std::move(op), completion);
}

void IOChannel::write(DataPtr data, QueuePtr queue, Handler handler)
{
    if (!data)
        data = Data::empty();
    Impl::Trash trash;
    std::lock_guard lock(impl_->mutex);
    if (!queue)
        queue = impl_->queue;
    if (impl_->closed) {
        if (handler)
            queue->async([handler = std::move(handler), data = std::move(data)] { handler(true, data, ECANCELED); });
        return;
    }
    impl_->queuedWriteBytes += data->size() + kWriteOverhead;
    impl_->writes.push_back({std::move(data), std::move(queue), std::move(handler)});
    if (impl_->writes.size() == 1)
        impl_->pumpWrites(trash);
    impl_->flushWriteBatch();
}

std::size_t IOChannel::pendingWriteBytes() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->queuedWriteBytes;
}

void IOChannel::close(CloseMode mode)
{
    Impl::Trash trash;
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed && (mode == CloseMode::Wait || impl_->stopped))
        return;
    impl_->closed = true;
    if (mode == CloseMode::Stop) {
        impl_->stopped = true;
        impl_->stopAll(ECANCELED, trash);
    }
    impl_->giveUpIfIdle(trash);
}

int IOChannel::descriptor() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->gaveUp ? -1 : impl_->fd;
}

} // namespace dispatch
