#pragma once
// Dispatch data: immutable, reference-counted byte buffers made of pieces.
//
// A DataPtr of nullptr plays the role of nil; Data::empty() is the empty object.
// Pieces are shared, never copied, by concatenation; map() yields one
// contiguous buffer and copies only when there are several pieces.

#include "platform/dispatch/Queue.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace dispatch {

class Data;
using DataPtr = std::shared_ptr<const Data>;

class Data : public std::enable_shared_from_this<Data> {
public:
    // Over `bytes`, not copied; `destructor` runs on `queue` (or at once on the
    // releasing thread when queue is null) once no object refers to the bytes.
    // Without a destructor the bytes are copied, as copy() does.
    static DataPtr create(const void* bytes, std::size_t size, QueuePtr queue, Block destructor);
    // A copy of the bytes, owned by the data object.
    static DataPtr copy(const void* bytes, std::size_t size);
    // The shared empty object.
    static const DataPtr& empty();
    // Both pieces lists joined; no byte is copied. Null arguments count as empty.
    static DataPtr concat(const DataPtr& a, const DataPtr& b);

    std::size_t size() const { return size_; }

    // A contiguous object with the same bytes (this one when it has at most one
    // piece). `buffer`/`size` receive its first byte and length when non-null.
    // Returns nullptr only when memory for the copy cannot be had.
    DataPtr map(const void** buffer, std::size_t* size) const;

    // Calls `fn(pointer, length)` for each piece in order; stops when it returns false.
    bool apply(const std::function<bool(const void*, std::size_t)>& fn) const;

    // A new object over [offset, offset+length) of this one, sharing the pieces.
    DataPtr subrange(std::size_t offset, std::size_t length) const;

    struct Region;  // one owned allocation; shared among pieces
    struct Piece {
        std::shared_ptr<Region> region;
        const unsigned char* bytes;
        std::size_t size;
    };
    explicit Data(std::vector<Piece> pieces);
    // One piece, kept inline: making such an object is a single allocation.
    explicit Data(Piece piece);
    std::span<const Piece> pieces() const
    {
        return many_.empty() ? std::span<const Piece>(&one_, one_.size ? 1 : 0) : std::span<const Piece>(many_);
    }

private:
    Piece one_{nullptr, nullptr, 0};  // the only piece, when there is one
    std::vector<Piece> many_;         // every piece, when there are several
    std::size_t size_ = 0;
};

} // namespace dispatch
