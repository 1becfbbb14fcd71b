/*
 * Builds immutable data objects from pieces that point into shared regions. A region either owns
 * its buffer or wraps outside memory with a destructor; pieces hold it by shared pointer, and when
 * the last one goes, the region returns its buffer to the pool, frees it, or runs the destructor.
 * The constructors drop empty pieces and join adjacent ones, and map, concat and subrange build on
 * that form. Only the buffer pool is shared mutable state, and it has its own mutex.
 */
#include "platform/dispatch/Data.h"

#include "platform/dispatch/detail/Region.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace dispatch {

namespace {

// Large buffers are kept for the next region of about their size: a fresh
// one would come from mmap and cost a page fault, and a page cleared, for
// every 4 KiB written into it. A few are kept, so that a stream of large
// payloads reuses the same ones.
class BufferPool {
public:
    // Region::allocate and ~Region both test against this size, so smaller buffers bypass the pool
    // and its lock.
    static constexpr std::size_t kSmallest = 256 * 1024;
    // Limits the sum of the kept capacities, 32 MiB, not the bytes that were in use.
    static constexpr std::size_t kMostKept = 32u << 20;
    static constexpr std::size_t kMostBuffers = 8;

    static BufferPool& shared()
    {
        static BufferPool* pool = new BufferPool;  // outlives every region
        return *pool;
    }

    // A buffer of at least `size` bytes and its capacity, or null.
    std::unique_ptr<unsigned char[]> take(std::size_t size, std::size_t* capacity)
    {
        std::lock_guard lock(mutex_);
        std::size_t best = buffers_.size();
        for (std::size_t i = 0; i < buffers_.size(); ++i) {
            const std::size_t c = buffers_[i].capacity;
            // Picks the smallest buffer that fits, but none above twice the request: 300 KiB may
            // take one of up to 600 KiB, so a small region does not tie up a huge buffer. `best`
            // equal to the list's size means nothing found yet.
            if (c >= size && c <= 2 * size && (best == buffers_.size() || c < buffers_[best].capacity))
                best = i;
        }
        if (best == buffers_.size())
            return nullptr;
        Kept kept = std::move(buffers_[best]);
        buffers_.erase(buffers_.begin() + std::ptrdiff_t(best));
        kept_ -= kept.capacity;
        *capacity = kept.capacity;
        return std::move(kept.bytes);
    }

    // Keeps the buffer, or frees it when enough are kept.
    void give(std::unique_ptr<unsigned char[]> bytes, std::size_t capacity)
    {
        // Declared before the lock because locals are destroyed in reverse order; declared after
        // it, the buffer would be freed with the mutex still held.
        std::unique_ptr<unsigned char[]> dropped;
        std::lock_guard lock(mutex_);
        // With 30 MiB kept, a 4 MiB buffer is dropped although there may be a free slot.
        if (buffers_.size() == kMostBuffers || kept_ + capacity > kMostKept) {
            dropped = std::move(bytes);  // freed after the unlock
            return;
        }
        kept_ += capacity;
        buffers_.push_back({std::move(bytes), capacity});
    }

private:
    struct Kept {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t capacity;
    };
    std::mutex mutex_;
    std::vector<Kept> buffers_;
    // Sum of the capacities in buffers_; take and give must change both together under the mutex.
    std::size_t kept_ = 0;
};

} // namespace

// The bytes are not cleared, and a pooled buffer still holds old contents, so the caller must fill
// all `size` bytes. A pooled buffer may be larger than asked: capacity records its real length for
// its return to the pool, size what the region uses.
std::shared_ptr<Data::Region> Data::Region::allocate(std::size_t size)
{
    auto region = std::make_shared<Region>();
    if (size >= BufferPool::kSmallest)
        region->owned = BufferPool::shared().take(size, &region->capacity);
    if (!region->owned) {
        region->owned.reset(new unsigned char[size ? size : 1]);
        region->capacity = size;
    }
    region->bytes = region->owned.get();
    region->size = size;
    return region;
}

Data::Region::~Region()
{
    if (owned && capacity >= BufferPool::kSmallest)
        BufferPool::shared().give(std::move(owned), capacity);
    // Only wrapped memory has a destructor. Without a queue it runs right here, on whichever
    // thread dropped the last reference.
    if (!destructor)
        return;
    if (queue)
        queue->async(std::move(destructor));
    else
        destructor();
}

// Leaves many_ either empty or with at least two pieces, which pieces() and map() rely on to tell
// the two storage forms apart.
Data::Data(std::vector<Piece> pieces)
{
    std::vector<Piece> kept;
    kept.reserve(pieces.size());
    for (Piece& piece : pieces) {
        if (piece.size == 0)
            continue;
        size_ += piece.size;
        // Neighbours that are adjacent in one region become one piece, so
        // chunks read one after another map without a copy.
        if (!kept.empty()) {
            Piece& last = kept.back();
            // 100 bytes at p followed by 50 at p + 100 become one piece of 150. The region must
            // match as well, since separate allocations may happen to touch and each needs its own
            // reference to stay alive.
            if (last.region == piece.region && last.bytes + last.size == piece.bytes) {
                last.size += piece.size;
                continue;
            }
        }
        kept.push_back(std::move(piece));
    }
    if (kept.size() == 1)
        one_ = std::move(kept.front());
    else
        many_ = std::move(kept);
}

Data::Data(Piece piece)
{
    if (piece.size == 0)
        return;
    size_ = piece.size;
    one_ = std::move(piece);
}

DataPtr Data::create(const void* bytes, std::size_t size, QueuePtr queue, Block destructor)
{
    if (!destructor)
        return copy(bytes, size);  // nobody would keep the bytes alive otherwise
    // No region will exist to run the destructor later, so it is run or queued now.
    if (size == 0) {
        if (queue)
            queue->async(std::move(destructor));
        else
            destructor();
        return empty();
    }
    auto region = std::make_shared<Region>();
    // The const is cast away only because Region also serves writable buffers; pieces expose the
    // bytes as const.
    region->bytes = static_cast<unsigned char*>(const_cast<void*>(bytes));
    region->size = size;
    region->destructor = std::move(destructor);
    region->queue = std::move(queue);
    // Read before the braces below: their initialisers run left to right, so `region` is already
    // moved from, and null, when the second one is evaluated.
    const unsigned char* start = region->bytes;
    return std::make_shared<const Data>(Piece{std::move(region), start, size});
}

DataPtr Data::copy(const void* bytes, std::size_t size)
{
    if (size == 0)
        return empty();
    auto region = Region::allocate(size);
    std::memcpy(region->bytes, bytes, size);
    const unsigned char* start = region->bytes;
    return std::make_shared<const Data>(Piece{std::move(region), start, size});
}

const DataPtr& Data::empty()
{
    // The pointer is not deleted, so the reference stays valid while other statics are destroyed
    // at exit.
    static const DataPtr* data = new DataPtr(std::make_shared<const Data>(std::vector<Piece>{}));
    return *data;
}

DataPtr Data::concat(const DataPtr& a, const DataPtr& b)
{
    // When one side is empty the other object itself is returned, with no new allocation.
    if (!a || a->size() == 0)
        return b && b->size() ? b : empty();
    if (!b || b->size() == 0)
        return a;
    std::vector<Piece> pieces;
    const auto left = a->pieces(), right = b->pieces();
    pieces.reserve(left.size() + right.size());
    pieces.insert(pieces.end(), left.begin(), left.end());
    pieces.insert(pieces.end(), right.begin(), right.end());
    // The constructor joins the seam, so two neighbouring subranges of one region come back as a
    // single piece.
    return std::make_shared<const Data>(std::move(pieces));
}

DataPtr Data::map(const void** buffer, std::size_t* size) const
{
    // Gives empty data a non-null address to report.
    static const unsigned char kNothing = 0;
    DataPtr result;
    if (many_.empty()) {
        // lock() yields null for an object not owned by a shared_ptr; the new object then shares
        // the same region instead.
        result = weak_from_this().lock();
        if (!result)
            result = std::make_shared<const Data>(one_);
    } else {
        std::shared_ptr<Region> region;
        try {
            region = Region::allocate(size_);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        unsigned char* out = region->bytes;
        for (const Piece& piece : many_) {
            std::memcpy(out, piece.bytes, piece.size);
            out += piece.size;
        }
        const unsigned char* start = region->bytes;
        result = std::make_shared<const Data>(Piece{std::move(region), start, size_});
    }
    // The pointer is good only while the returned object, or another one using that region, is
    // held.
    if (buffer)
        *buffer = result->size_ == 0 ? &kNothing : result->one_.bytes;
    if (size)
        *size = result->size_;
    return result;
}

bool Data::apply(const std::function<bool(const void*, std::size_t)>& fn) const
{
    for (const Piece& piece : pieces())
        if (!fn(piece.bytes, piece.size))
            return false;
    return true;
}

DataPtr Data::subrange(std::size_t offset, std::size_t length) const
{
    if (offset >= size_ || length == 0)
        return empty();
    // Subtracting avoids the overflow that offset + length could cause: offset 10 with the largest
    // length on 100 bytes gives 90.
    length = std::min(length, size_ - offset);
    if (offset == 0 && length == size_) {
        if (auto self = weak_from_this().lock())
            return self;
    }
    std::vector<Piece> pieces;
    for (const Piece& piece : this->pieces()) {
        if (length == 0)
            break;
        // With pieces of 100 and 50 bytes, offset 120 and length 10 skip the first piece, leave
        // offset 20, and take 10 bytes from the second.
        if (offset >= piece.size) {
            offset -= piece.size;
            continue;
        }
        const std::size_t take = std::min(piece.size - offset, length);
        pieces.push_back({piece.region, piece.bytes + offset, take});
        length -= take;
        // Only the first piece taken can start partway in.
        offset = 0;
    }
    return std::make_shared<const Data>(std::move(pieces));
}

} // namespace dispatch
