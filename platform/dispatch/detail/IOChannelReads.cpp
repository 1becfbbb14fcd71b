// IOChannel's reads: the four shapes, the bytes read ahead, and completing
// a read inside the call that issued it or on its queue.

#include "platform/dispatch/detail/IOChannelImpl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <sys/socket.h>
#include <unistd.h>

namespace dispatch {

namespace {
// The largest buffer one chunked read fills before handing its bytes over;
// also the most one turn reads before other work gets a go.
constexpr std::size_t kReadChunk = std::size_t(1) << 20;
using detail::count;
using detail::ioStats;
} // namespace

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
        // A request met entirely by the buffered bytes shares their region: with 500 bytes ahead
        // and a length of 200, the slice covers 200 and aheadStart moves on by 200. Anything less
        // is copied below, because a Whole result that spans reads is gathered in one region.
        if (op.got == 0 && n == op.length) {
            op.slice = detail::pieceOf(ahead, aheadStart, n);  // no copy
            aheadHandedOut = true;
            break;
        }
        if (!op.region) {
            try {
                op.region = Data::Region::allocate(op.length);
            } catch (const std::bad_alloc&) {
                // The false return alone would read as "nothing ahead", so pumpReads tests
                // op.error right after the call.
                op.error = ENOMEM;
                return false;
            }
        }
        std::memcpy(op.region->bytes + op.got, from, n);
        count(ioStats().bytesCopied, n);
        break;
    case Kind::Chunks:
        op.slice = Data::concat(op.slice, detail::pieceOf(ahead, aheadStart, n));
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
    // Emptying the window before the read means that a failed or ended read leaves no stale bytes
    // for takeFromAhead.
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

// Works on the front operation until it finishes or has to wait, so queued reads finish in order;
// issue() calls it with the mutex held. `inlineDone` may be null. Once it is filled the pump
// returns at once, so that the caller can run that handler.
void IOChannel::Impl::pumpReads(Trash& trash, std::optional<ReadOp>* inlineDone)
{
    while (!reads.empty() && !readWaiting) {
        ReadOp& op = reads.front();
        bool drained = false;
        std::size_t thisTurn = 0;
        while (op.got < op.length && !op.error && !op.ended) {
            // Buffered bytes come first because they precede whatever the descriptor still holds.
            // Testing `drained` only afterwards lets a short fill be used up before the operation
            // waits.
            if (takeFromAhead(op))
                continue;
            if (op.error || drained || thisTurn >= kReadChunk)
                break;
            const std::size_t need = op.length - op.got;
            // issue() grants mayReadAhead only to lengths below kReadAhead, so such an operation
            // does all its reading through the buffer; the `continue` goes back to take what
            // arrived.
            if (op.mayReadAhead && need < kReadAhead) {
                if (fillAhead(&op.error, &op.ended, &drained))
                    thisTurn += aheadEnd;
                continue;
            }
            // Straight into the operation's own buffer.
            unsigned char* into = nullptr;
            // Asking for no more than is needed leaves the following bytes in the descriptor for
            // the next operation. `need` is above zero here, so a read of 0 means the end of the
            // stream.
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
                    // Must come before the region is replaced, since op.filled and op.delivered
                    // describe the old one.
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
                // The read-ahead buffer serves as scratch space. takeFromAhead has just found it
                // empty, and the window stays at 0 to 0, so the skipped bytes are not served to a
                // later read.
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
            // finishRead erased the front element, so `op` must not be touched again; the next
            // pass takes the new front.
            continue;
        }
        // What has arrived goes out before the wait, so a slow stream does not hold it back. The
        // handler is shared rather than moved, as the final delivery needs it again.
        if (op.kind == Kind::Chunks && op.slice && op.slice->size()) {
            auto handler = op.chunkHandler;
            op.queue->async([handler, chunk = std::move(op.slice)] { (*handler)(false, chunk, 0); });
            op.slice = nullptr;
        }
        // Looked at only after reading, so bytes that could still be read are kept before the
        // wait's error ends the operation.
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
    // Remembered only on success, so a refused value is tried again at the next wait.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value) == 0)
        lowWater = bytes;
    count(ioStats().readCalls);  // a system call all the same
}

// Calls the handler of a finished read, on the calling thread.
void IOChannel::Impl::complete(ReadOp& op)
{
    // issue() calls this after releasing the mutex, so the handler may issue further reads.
    switch (op.kind) {
    case Kind::Whole: {
        // A slice means that read-ahead held all the bytes. Otherwise the region is cut to what
        // arrived: 100 bytes asked for and 40 received give a piece of 40. With neither, as after
        // a failed allocation, the handler gets empty data.
        DataPtr data = op.slice ? op.slice : op.region ? detail::pieceOf(op.region, 0, op.got) : Data::empty();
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
        DataPtr data = op.slice ? op.slice : op.region ? detail::pieceOf(op.region, 0, op.got) : Data::empty();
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
            // One block makes both calls, which fixes their order. If 100 bytes were asked for and
            // the stream ended at 60, the first call carries those of the 60 not yet delivered and
            // the second only the end.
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

void IOChannel::Impl::issue(const std::shared_ptr<Impl>& impl, ReadOp op, Completion completion)
{
    std::optional<ReadOp> done;
    {
        // Declared before the lock, so it is destroyed after unlocking: finished operations
        // release their handlers and buffers with the mutex free.
        Trash trash;
        std::lock_guard lock(impl->mutex);
        if (!op.queue)
            op.queue = impl->queue;
        const bool large = op.length >= kReadAhead;
        // Reading ahead needs two small reads in a row: of large, small, small, only the last may
        // do it. A short header between large bodies thus pulls in no body bytes that would have
        // to be copied later.
        op.mayReadAhead = !large && !impl->lastReadLarge;
        impl->lastReadLarge = large;
        op.mayCompleteInline = completion == Completion::InlineIfReady;
        if (impl->closed || op.length == 0) {
            op.error = impl->closed ? ECANCELED : 0;
            // finishRead works on the front, so this read goes ahead of those still waiting and
            // completes at once, with ECANCELED on a closed channel and 0 for an empty request.
            impl->reads.insert(impl->reads.begin(), std::move(op));
            impl->finishRead(trash, &done);
        } else {
            impl->reads.push_back(std::move(op));
            // With others queued, an earlier read is still unfinished and the pump reaches this
            // one in its turn.
            if (impl->reads.size() == 1)
                impl->pumpReads(trash, &done);
        }
    }
    if (done)
        complete(*done);
}

} // namespace dispatch
