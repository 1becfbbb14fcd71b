#include "platform/dispatch/Source.h"

#include "platform/dispatch/detail/Runtime.h"

#include <asio/posix/stream_descriptor.hpp>

#include <atomic>
#include <mutex>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace dispatch {

namespace {

// What is waiting on a readable descriptor: for a listening TCP socket the
// length of its accept queue (Linux reports it as tcpi_unacked), else the
// bytes that can be read; 0 when neither can be told.
std::size_t pendingCount(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state == TCP_LISTEN)
        return info.tcpi_unacked;
    int bytes = 0;
    if (::ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0)
        return std::size_t(bytes);
    return 0;
}

} // namespace

// An Asio thread waits for readability; the event handler then runs on the
// queue, and only after it has returned is the next wait started, so events
// never overlap. `mutex` guards everything but `data`. Handlers are never
// destroyed under the mutex: they may hold the last reference to whoever
// owns the source.
struct Source::Impl : std::enable_shared_from_this<Source::Impl> {
    Impl(int fd, QueuePtr queue) : fd(fd), queue(std::move(queue)), descriptor(detail::ioContext()) {}
    ~Impl()
    {
        if (descriptor.is_open())
            descriptor.release();  // the descriptor is not ours to close
    }

    const int fd;
    const QueuePtr queue;
    std::atomic<std::size_t> data{0};

    std::mutex mutex;
    asio::posix::stream_descriptor descriptor;
    Block eventHandler;
    Block cancelHandler;
    bool resumed = false;
    bool suspended = false;
    bool cancelled = false;
    bool waiting = false;     // an Asio wait is outstanding
    bool delivering = false;  // an event is queued or its handler running
    bool finished = false;    // the cancel handler has been queued

    void arm();
    void finishIfIdle(Block& dropped);
};

void Source::Impl::arm()
{
    if (!descriptor.is_open())
        return;
    waiting = true;
    descriptor.async_wait(asio::posix::descriptor_base::wait_read, [self = shared_from_this()](const asio::error_code& ec) {
        Block dropped;
        std::lock_guard lock(self->mutex);
        self->waiting = false;
        if (self->cancelled || ec) {
            if (self->suspended && !self->cancelled && ec == asio::error::operation_aborted)
                return;
            self->finishIfIdle(dropped);
            return;
        }
        if (self->suspended)
            return;
        self->delivering = true;
        self->queue->async([self] {
            Block handler;
            {
                std::lock_guard lock(self->mutex);
                if (!self->cancelled)
                    handler = self->eventHandler;
            }
            if (handler) {
                self->data = pendingCount(self->fd);
                handler();
            }
            Block dropped;
            std::lock_guard lock(self->mutex);
            self->delivering = false;
            if (self->cancelled)
                self->finishIfIdle(dropped);
            else if (!self->suspended)
                self->arm();
        });
    });
}

void Source::Impl::finishIfIdle(Block& dropped)
{
    if (!cancelled || waiting || delivering || finished)
        return;
    finished = true;
    if (descriptor.is_open())
        descriptor.release();
    dropped = std::move(eventHandler);
    eventHandler = nullptr;
    if (cancelHandler)
        queue->async(std::move(cancelHandler));
    cancelHandler = nullptr;
}

Source::Source() = default;
Source::~Source() = default;

SourcePtr Source::createRead(int fd, QueuePtr queue)
{
    SourcePtr source(new Source());
    source->impl_ = std::make_shared<Impl>(fd, queue ? std::move(queue) : globalQueue());
    asio::error_code ec;
    source->impl_->descriptor.assign(fd, ec);  // on failure the source simply never fires
    return source;
}

void Source::setEventHandler(Block handler)
{
    std::lock_guard lock(impl_->mutex);
    if (!impl_->cancelled)
        impl_->eventHandler.swap(handler);  // the old one goes after the unlock
}

void Source::setCancelHandler(Block handler)
{
    std::lock_guard lock(impl_->mutex);
    if (!impl_->finished)
        impl_->cancelHandler.swap(handler);
}

void Source::resume()
{
    std::lock_guard lock(impl_->mutex);
    if (impl_->cancelled || (impl_->resumed && !impl_->suspended))
        return;
    impl_->resumed = true;
    impl_->suspended = false;
    if (!impl_->waiting && !impl_->delivering)
        impl_->arm();
}

void Source::suspend()
{
    std::lock_guard lock(impl_->mutex);
    if (!impl_->resumed || impl_->cancelled)
        return;
    impl_->suspended = true;
    if (impl_->waiting) {
        asio::error_code ignored;
        impl_->descriptor.cancel(ignored);  // the aborted wait arms nothing
    }
}

void Source::cancel()
{
    Block dropped;
    std::lock_guard lock(impl_->mutex);
    if (impl_->cancelled)
        return;
    impl_->cancelled = true;
    if (impl_->waiting) {
        asio::error_code ignored;
        impl_->descriptor.cancel(ignored);  // the aborted wait finishes the cancel
    }
    impl_->finishIfIdle(dropped);
}

bool Source::isCancelled() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->cancelled;
}

std::size_t Source::data() const
{
    return impl_->data;
}

} // namespace dispatch
