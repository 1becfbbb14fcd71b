#pragma once
// Stream I/O channels over a socket descriptor: our stand-in for
// dispatch_io_create(DISPATCH_IO_STREAM, ...).
//
// The channel does not own the descriptor: once it has given the descriptor up
// (closed, and every pending operation over), it runs the cleanup handler once,
// on its queue, with an error code (0 when none); the handler closes the fd.
//
// Reads are served one after the other in the order issued, in one of three
// shapes:
//   read(length)       what arrives, in one or more calls of the handler
//                      (done, chunk, error): chunks that are not final carry
//                      bytes; the final call carries the last bytes, or an
//                      empty chunk at end of stream, or the error.
//   readWhole(length)  one call: `length` bytes in one contiguous object, or
//                      fewer (possibly none) when the stream ended or failed.
//   readSmall(length)  the same for a few bytes (at most kSmallReadLimit),
//                      handed over as a view valid during the call.
//   skip(length)       reads and drops; one call with the count dropped.
// Small reads read ahead (up to kReadAhead bytes, one recv) and later reads
// are served from those bytes first, sliced without copying where they fit.
//
// write(data) writes the whole object as one operation; writes run in the
// order issued, independently of pending reads. Writes never raise SIGPIPE; a
// write to a closed peer ends with its error (EPIPE). Completions of writes
// that finish together reach their queue as one block.
//
// Every handler runs on the queue given with the operation, never inside the
// call that issued it, unless the call asks for Completion::InlineIfReady: then
// a read whose outcome is known at once (bytes at hand, end of stream, error)
// completes inside the call, and the caller must be on that queue.
// A read or write is first tried at once with a non-blocking call on the
// issuing thread; waiting for the descriptor happens on an Asio thread, which
// then carries the operation on. A pending operation keeps the channel's
// machinery alive, so dropping the last IOChannelPtr acts as close(Wait).

#include "platform/dispatch/Data.h"
#include "platform/dispatch/Queue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace dispatch {

class IOChannel;
using IOChannelPtr = std::shared_ptr<IOChannel>;

class IOChannel : public std::enable_shared_from_this<IOChannel> {
public:
    using CleanupHandler = std::function<void(int error)>;
    using Handler = std::function<void(bool done, DataPtr data, int error)>;
    using BytesHandler = std::function<void(const std::uint8_t* bytes, std::size_t size, int error)>;
    using SkipHandler = std::function<void(std::size_t skipped, int error)>;

    static constexpr std::size_t kSmallReadLimit = 64;
    static constexpr std::size_t kReadAhead = 64 * 1024;

    enum class Completion { Queued, InlineIfReady };

    // Makes the descriptor non-blocking. `cleanup` may be empty.
    static IOChannelPtr createStream(int fd, QueuePtr queue, CleanupHandler cleanup);
    virtual ~IOChannel();

    void read(std::size_t length, QueuePtr queue, Handler handler);
    // The handler gets done == true once. Fails with ENOMEM when no buffer of
    // `length` bytes can be had; its pages are touched only as bytes arrive.
    void readWhole(std::size_t length, QueuePtr queue, Handler handler, Completion completion = Completion::Queued);
    void readSmall(std::size_t length, QueuePtr queue, BytesHandler handler,
                   Completion completion = Completion::Queued);
    void skip(std::size_t length, QueuePtr queue, SkipHandler handler, Completion completion = Completion::Queued);

    // The handler's data is what was not written (null when all was).
    void write(DataPtr data, QueuePtr queue, Handler handler);
    // Bytes of the writes not finished yet, each write counted with
    // kWriteOverhead more for its bookkeeping.
    std::size_t pendingWriteBytes() const;
    static constexpr std::size_t kWriteOverhead = 256;

    enum class CloseMode { Wait, Stop };
    // Wait: pending operations finish first. Stop: they end at once with
    // ECANCELED, also after an earlier close(Wait). Later operations fail
    // with ECANCELED. Closing again in the same mode does nothing.
    void close(CloseMode mode);

    // -1 once the descriptor has been given up.
    int descriptor() const;

private:
    IOChannel();
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace dispatch
