#pragma once
// Stream I/O channels over a socket descriptor: our stand-in for
// dispatch_io_create(DISPATCH_IO_STREAM, ...).
//
// The channel does not own the descriptor: once it has given the descriptor up
// (closed, and every pending operation over), it runs the cleanup handler once,
// on its queue, with an error code (0 when none); the handler closes the fd.
//
// read(length) delivers what arrives in one or more calls of the handler
// (done, chunk, error): chunks that are not final carry bytes; the final call
// (done == true) carries the last bytes, or an empty chunk at end of stream,
// or the error. Reads are served one after the other in the order issued.
// write(data) writes the whole object as one operation; writes run in the
// order issued, independently of pending reads. Writes never raise SIGPIPE; a
// write to a closed peer ends with its error (EPIPE). Every handler runs on the
// queue given with the operation, never inside the call that issued it.
// A read or write is first tried at once with a non-blocking call on the
// issuing thread; waiting for the descriptor happens on an Asio thread, which
// then carries the operation on. A pending operation keeps the channel's
// machinery alive, so dropping the last IOChannelPtr acts as close(Wait).

#include "platform/dispatch/Data.h"
#include "platform/dispatch/Queue.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace dispatch {

class IOChannel;
using IOChannelPtr = std::shared_ptr<IOChannel>;

class IOChannel : public std::enable_shared_from_this<IOChannel> {
public:
    using CleanupHandler = std::function<void(int error)>;
    using Handler = std::function<void(bool done, DataPtr data, int error)>;

    // Makes the descriptor non-blocking. `cleanup` may be empty.
    static IOChannelPtr createStream(int fd, QueuePtr queue, CleanupHandler cleanup);
    virtual ~IOChannel();

    void read(std::size_t length, QueuePtr queue, Handler handler);
    // The handler's data is what was not written (null when all was).
    void write(DataPtr data, QueuePtr queue, Handler handler);

    enum class CloseMode { Wait, Stop };
    // Wait: pending operations finish first. Stop: they end at once with ECANCELED.
    // Later operations fail with ECANCELED. Closing twice does nothing.
    void close(CloseMode mode);

    int descriptor() const;

private:
    IOChannel();
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace dispatch
