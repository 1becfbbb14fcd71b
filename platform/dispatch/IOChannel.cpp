#include "platform/dispatch/IOChannel.h"

#include "platform/dispatch/detail/Region.h"
#include "platform/dispatch/detail/Runtime.h"

#include <asio/posix/stream_descriptor.hpp>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace dispatch {

namespace {

// The largest buffer one read fills before handing its bytes over; also the
// most one readiness event reads before the others get a turn.
constexpr std::size_t kReadChunk = std::size_t(1) << 20;
constexpr int kMaxIov = 64;

using HandlerPtr = std::shared_ptr<IOChannel::Handler>;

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

struct Delivery {
    bool done;
    DataPtr data;
    int error;
};

// Runs the handler for each delivery, in order, in one block on `queue`.
void deliver(const QueuePtr& queue, const HandlerPtr& handler, Delivery first)
{
    if (!*handler)
        return;
    queue->async([handler, first = std::move(first)] { (*handler)(first.done, first.data, first.error); });
}

void deliver(const QueuePtr& queue, const HandlerPtr& handler, Delivery first, Delivery second)
{
    if (!*handler)
        return;
    queue->async([handler, first = std::move(first), second = std::move(second)] {
        (*handler)(first.done, first.data, first.error);
        (*handler)(second.done, second.data, second.error);
    });
}

} // namespace

// Reads and writes are first tried at once on the calling thread (non-blocking
// calls only); when the descriptor is not ready, an Asio thread waits for it
// and carries on. `mutex` guards every field below it, and serialises every
// use of `descriptor`.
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

    std::mutex mutex;
    CleanupHandler cleanup;
    asio::posix::stream_descriptor descriptor;
    bool isSocket = false;
    int waitError = 0;  // why the descriptor cannot be waited for, if it cannot

    struct ReadOp {
        std::size_t remaining;
        QueuePtr queue;
        HandlerPtr handler;
        std::shared_ptr<Data::Region> region;  // being filled; its head may be handed over already
        std::size_t filled = 0;
        std::size_t delivered = 0;
    };
    std::deque<ReadOp> reads;
    bool readWaiting = false;

    struct WriteOp {
        DataPtr data;
        QueuePtr queue;
        HandlerPtr handler;
        std::size_t written = 0;
    };
    std::deque<WriteOp> writes;
    bool writeWaiting = false;

    bool closed = false;
    bool gaveUp = false;

    struct Trash {
        std::vector<ReadOp> reads;
        std::vector<WriteOp> writes;
        CleanupHandler cleanup;
    };
    void finishRead(Trash& trash)
    {
        trash.reads.push_back(std::move(reads.front()));
        reads.pop_front();
    }
    void finishWrite(Trash& trash)
    {
        trash.writes.push_back(std::move(writes.front()));
        writes.pop_front();
    }

    void pumpReads(Trash& trash);
    void pumpWrites(Trash& trash);
    void waitFor(asio::posix::descriptor_base::wait_type type);
    void stopAll(int error, Trash& trash);
    void giveUpIfIdle(Trash& trash, int error = 0);
};

void IOChannel::Impl::pumpReads(Trash& trash)
{
    while (!reads.empty() && !readWaiting) {
        ReadOp& op = reads.front();
        DataPtr chunk;
        auto takeFilled = [&] {
            if (op.filled > op.delivered) {
                auto piece = std::make_shared<const Data>(std::vector<Data::Piece>{
                    {op.region, op.region->bytes + op.delivered, op.filled - op.delivered}});
                chunk = Data::concat(chunk, piece);
                op.delivered = op.filled;
            }
        };
        bool eof = false;
        int error = 0;
        std::size_t thisTurn = 0;
        while (op.remaining > 0 && thisTurn < kReadChunk) {
            if (!op.region || op.filled == op.region->size) {
                takeFilled();
                op.region = Data::Region::allocate(std::min(op.remaining, kReadChunk));
                op.filled = op.delivered = 0;
            }
            const std::size_t room = op.region->size - op.filled;
            const ssize_t n = ::read(fd, op.region->bytes + op.filled, room);
            if (n > 0) {
                op.filled += std::size_t(n);
                op.remaining -= std::size_t(n);
                thisTurn += std::size_t(n);
                // A short read has emptied the socket: wait rather than ask
                // again (arming the wait re-checks readiness, so nothing is missed).
                if (std::size_t(n) < room)
                    break;
                continue;
            }
            if (n == 0) {
                eof = true;
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                error = errno;
            break;
        }
        takeFilled();
        const bool hasBytes = chunk && chunk->size() > 0;
        if (op.remaining == 0) {
            deliver(op.queue, op.handler, {true, hasBytes ? chunk : Data::empty(), 0});
        } else if (eof || error) {
            if (hasBytes)
                deliver(op.queue, op.handler, {false, chunk, 0}, {true, Data::empty(), error});
            else
                deliver(op.queue, op.handler, {true, Data::empty(), error});
        } else {
            if (hasBytes)
                deliver(op.queue, op.handler, {false, chunk, 0});
            if (waitError) {
                deliver(op.queue, op.handler, {true, Data::empty(), waitError});
            } else {
                waitFor(asio::posix::descriptor_base::wait_read);
                return;
            }
        }
        finishRead(trash);
    }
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
        deliver(op.queue, op.handler, {true, error ? op.data->subrange(op.written, total - op.written) : nullptr, error});
        finishWrite(trash);
    }
}

void IOChannel::Impl::waitFor(asio::posix::descriptor_base::wait_type type)
{
    const bool reading = type == asio::posix::descriptor_base::wait_read;
    (reading ? readWaiting : writeWaiting) = true;
    descriptor.async_wait(type, [self = shared_from_this(), reading](const asio::error_code& ec) {
        Trash trash;
        std::lock_guard lock(self->mutex);
        (reading ? self->readWaiting : self->writeWaiting) = false;
        if (self->gaveUp)
            return;
        if (ec && ec != asio::error::operation_aborted) {
            // The wait itself failed: end the operation that waited.
            if (reading && !self->reads.empty()) {
                auto& op = self->reads.front();
                deliver(op.queue, op.handler, {true, Data::empty(), ec.value()});
                self->finishRead(trash);
            } else if (!reading && !self->writes.empty()) {
                auto& op = self->writes.front();
                deliver(op.queue, op.handler,
                        {true, op.data->subrange(op.written, op.data->size() - op.written), ec.value()});
                self->finishWrite(trash);
            }
        }
        if (reading)
            self->pumpReads(trash);
        else
            self->pumpWrites(trash);
        self->giveUpIfIdle(trash);
    });
}

void IOChannel::Impl::stopAll(int error, Trash& trash)
{
    for (ReadOp& op : reads)
        deliver(op.queue, op.handler, {true, Data::empty(), error});
    for (WriteOp& op : writes)
        deliver(op.queue, op.handler, {true, op.data->subrange(op.written, op.data->size() - op.written), error});
    while (!reads.empty())
        finishRead(trash);
    while (!writes.empty())
        finishWrite(trash);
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
        asio::error_code ec;
        impl.descriptor.assign(fd, ec);
        if (ec)
            impl.waitError = ec.value();
    }
    if (openError) {
        impl.closed = true;
        impl.giveUpIfIdle(trash, openError);
    }
    return channel;
}

void IOChannel::read(std::size_t length, QueuePtr queue, Handler handler)
{
    auto h = std::make_shared<Handler>(std::move(handler));
    Impl::Trash trash;
    std::lock_guard lock(impl_->mutex);
    if (!queue)
        queue = impl_->queue;
    if (impl_->closed) {
        deliver(queue, h, {true, Data::empty(), ECANCELED});
        return;
    }
    if (length == 0) {
        deliver(queue, h, {true, Data::empty(), 0});
        return;
    }
    impl_->reads.push_back({length, std::move(queue), std::move(h), nullptr});
    if (impl_->reads.size() == 1)
        impl_->pumpReads(trash);
}

void IOChannel::write(DataPtr data, QueuePtr queue, Handler handler)
{
    auto h = std::make_shared<Handler>(std::move(handler));
    if (!data)
        data = Data::empty();
    Impl::Trash trash;
    std::lock_guard lock(impl_->mutex);
    if (!queue)
        queue = impl_->queue;
    if (impl_->closed) {
        deliver(queue, h, {true, data, ECANCELED});
        return;
    }
    impl_->writes.push_back({std::move(data), std::move(queue), std::move(h)});
    if (impl_->writes.size() == 1)
        impl_->pumpWrites(trash);
}

void IOChannel::close(CloseMode mode)
{
    Impl::Trash trash;
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed)
        return;
    impl_->closed = true;
    if (mode == CloseMode::Stop)
        impl_->stopAll(ECANCELED, trash);
    impl_->giveUpIfIdle(trash);
}

int IOChannel::descriptor() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->gaveUp ? -1 : impl_->fd;
}

} // namespace dispatch
