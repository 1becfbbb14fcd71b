// IOChannel: set-up, writes, waiting for the descriptor, closing. The reads
// are in detail/IOChannelReads.cpp.

#include "platform/dispatch/IOChannel.h"

#include "platform/dispatch/detail/IOChannelImpl.h"

#include <cerrno>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace dispatch {

namespace detail {
// One set of counters for the whole process, not deleted, so it can still be counted into during
// exit.
IOStats& ioStats()
{
    static IOStats* stats = new IOStats;
    return *stats;
}
} // namespace detail

namespace {

// Upper limit of pieces passed to one system call; data with more goes out over several rounds of
// the loop in pumpWrites.
constexpr int kMaxIov = 64;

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
    // Saved because sigtimedwait overwrites errno, and the caller decides from it whether to
    // retry, wait or fail.
    const int error = errno;
    if (n < 0 && error == EPIPE) {
        const timespec now{0, 0};
        // The zero timeout makes this a poll: it returns at once when no signal is pending and
        // repeats only if interrupted.
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    // Must follow the poll, since unblocking while SIGPIPE is still pending would deliver it.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

} // namespace

// Ends the front write and notes its result in writeBatch; nothing is called or queued until
// flushWriteBatch. The handler gets the unwritten rest on an error: 400 of 1000 bytes written
// leaves the last 600. On success it gets null. Runs with the mutex held.
void IOChannel::Impl::finishWrite(Trash& trash, int error)
{
    WriteOp& op = writes.front();
    queuedWriteBytes -= op.data->size() + kWriteOverhead;
    if (op.handler)
        writeBatch.push_back({op.queue, std::move(op.handler),
                              error ? op.data->subrange(op.written, op.data->size() - op.written) : nullptr, error});
    // Callers declare their Trash before the lock, so the data is released after the unlock; that
    // release may run a data destructor on this thread.
    trash.writes.push_back(std::move(op));
    writes.pop_front();
}

// Turns runs of neighbouring results for one queue into a single block. Results for queues A, A,
// B, A make three blocks; only neighbours are joined, so the order within a queue is kept.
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
            // Held by shared pointer, so copying the block does not copy the handlers.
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

// Writes from the front of the queue until it is empty or the descriptor takes no more. Needs the
// mutex and a non-blocking descriptor. An empty write skips the inner loop and finishes at once
// without error. A write that must wait stays at the front, with op.written marking where to
// resume.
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
            // Rebuilds the list from the bytes already written: with pieces of 100 and 50 and 120
            // written, the first piece is passed over and the second gives 30 bytes from its
            // offset 20.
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
            // A call that wrote nothing is treated like a full descriptor, not as an error.
            if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
                again = true;
            else
                error = errno;
            break;
        }
        if (again) {
            // Once the descriptor could not be registered, no wake-up can come, so a write that
            // would have to wait ends with that error instead.
            if (!waitError) {
                waitFor(asio::posix::descriptor_base::wait_write);
                return;
            }
            error = waitError;
        }
        finishWrite(trash, error);
    }
}

// Registers the descriptor with the reactor on demand and waits for one direction. Called with the
// mutex held; the callbacks take it again themselves. They capture shared_from_this(), which keeps
// Impl alive until the wait is over, even if the IOChannel has gone.
void IOChannel::Impl::waitFor(asio::posix::descriptor_base::wait_type type)
{
    const bool reading = type == asio::posix::descriptor_base::wait_read;
    if (!descriptor.is_open()) {
        asio::error_code ec;
        descriptor.assign(fd, ec);
        if (ec) {
            // Remembered for later operations too: when carryOn pumps again and the descriptor is
            // still not ready, pumpWrites sees this value and fails the write rather than waiting
            // again.
            waitError = ec.value();
            // Nothing will wake this operation: end it on a worker.
            detail::postToWorkers([self = shared_from_this(), reading] {
                Trash trash;
                std::lock_guard lock(self->mutex);
                self->carryOn(trash, reading);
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
        // Both directions share one registration, and releasing it aborts outstanding waits, so it
        // is given back only when neither side waits. release() leaves the descriptor itself open.
        if (!self->readWaiting && !self->writeWaiting && self->descriptor.is_open())
            self->descriptor.release();
        // The cleanup may already have closed the descriptor, so it must not be touched any more.
        if (self->gaveUp)
            return;
        // An aborted wait is not a failure of the operation: whatever is still queued is tried
        // again by carryOn below.
        if (ec && ec != asio::error::operation_aborted) {
            // The wait itself failed: end the operation that waited.
            if (reading && !self->reads.empty()) {
                self->reads.front().error = ec.value();
                self->finishRead(trash, nullptr);
            } else if (!reading && !self->writes.empty()) {
                self->finishWrite(trash, ec.value());
            }
        }
        self->carryOn(trash, reading);
    });
}

// Common tail of both wake-up paths. Results are flushed before giveUpIfIdle, because the cleanup
// must be queued after the last handlers.
void IOChannel::Impl::carryOn(Trash& trash, bool reading)
{
    if (reading)
        pumpReads(trash, nullptr);
    else
        pumpWrites(trash);
    flushWriteBatch();
    giveUpIfIdle(trash);
}

// Ends queued operations with `error`, reads before writes, then cancels outstanding waits. Their
// callbacks still run later and must cope with the operations being gone.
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

// Lets go of the descriptor once the channel is closed and both queues are empty. gaveUp makes
// this happen a single time, however many paths call it.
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
    // Cleared explicitly, since a moved-from function object need not be empty.
    cleanup = nullptr;
    if (trash.cleanup)
        queue->async([cleanup = trash.cleanup, error] { cleanup(error); });
}

IOChannel::IOChannel() = default;

// Unfinished operations live in Impl, which pending waits keep alive, so they can complete after
// this object is destroyed.
IOChannel::~IOChannel()
{
    // Dropping the last reference gives the descriptor up once pending work is over.
    close(CloseMode::Wait);
}

// Returns a channel even when the descriptor cannot be set up. That channel is already closed, its
// cleanup receives the errno value, and later writes end with ECANCELED.
IOChannelPtr IOChannel::createStream(int fd, QueuePtr queue, CleanupHandler cleanup)
{
    IOChannelPtr channel(new IOChannel());
    channel->impl_ = std::make_shared<Impl>(fd, queue ? std::move(queue) : globalQueue(), std::move(cleanup));
    Impl& impl = *channel->impl_;
    Impl::Trash trash;
    std::lock_guard lock(impl.mutex);
    int openError = 0;
    const int flags = ::fcntl(fd, F_GETFL);
    // Needed because the pumps run under the mutex: a blocking call would hold it and would not
    // report EAGAIN. The flag belongs to the open file, so duplicates of the descriptor become
    // non-blocking as well.
    if (flags < 0 || (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0))
        openError = errno;
    if (!openError) {
        int type = 0;
        socklen_t length = sizeof type;
        // getsockopt fails on anything but a socket, which selects between sendmsg and writev in
        // pumpWrites.
        impl.isSocket = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
    }
    if (openError) {
        impl.closed = true;
        impl.giveUpIfIdle(trash, openError);
    }
    return channel;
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
    // A longer request is shortened to the limit, not refused.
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

// Queues the data and tries to write it at once on the calling thread. Even then the handler goes
// through its queue and is not called directly from here. On a closed channel it gets all the data
// back with ECANCELED.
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
    // Must be the same sum that finishWrite subtracts, or the count drifts.
    impl_->queuedWriteBytes += data->size() + kWriteOverhead;
    impl_->writes.push_back({std::move(data), std::move(queue), std::move(handler)});
    // With earlier writes queued, the one in front is waiting and its wake-up goes on to this one,
    // which keeps the bytes in order.
    if (impl_->writes.size() == 1)
        impl_->pumpWrites(trash);
    impl_->flushWriteBatch();
}

// A write counts in full until it finishes: with 400 of 1000 bytes written, it still adds 1000
// plus the overhead.
std::size_t IOChannel::pendingWriteBytes() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->queuedWriteBytes;
}

void IOChannel::close(CloseMode mode)
{
    Impl::Trash trash;
    std::lock_guard lock(impl_->mutex);
    // Stop may follow Wait and cuts the pending work short; a repeated Wait or a second Stop
    // changes nothing.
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
    // After the channel has given up, the cleanup may close the descriptor and the system may
    // reuse its number.
    return impl_->gaveUp ? -1 : impl_->fd;
}

} // namespace dispatch
