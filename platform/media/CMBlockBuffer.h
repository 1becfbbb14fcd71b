#pragma once
// A block buffer: a run of bytes in one memory block that the buffer owns.
//
// The block is freed when the last reference to the buffer goes, on whatever
// thread lets it go. The bytes are not changed after creation by anything in
// this layer; the buffer may be read from several threads.

#include "platform/media/CMBase.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace media {

class CMBlockBuffer {
public:
    CMBlockBuffer(std::unique_ptr<std::uint8_t[]> block, std::size_t blockLength, std::size_t offsetToData,
                  std::size_t dataLength);

    const std::uint8_t* data() const { return block_.get() + offset_; }
    std::size_t dataLength() const { return length_; }
    std::size_t blockLength() const { return blockLength_; }

private:
    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t blockLength_;
    std::size_t offset_;
    std::size_t length_;
};

using CMBlockBufferRef = std::shared_ptr<const CMBlockBuffer>;

// Takes ownership of `memoryBlock` (blockLength bytes); the buffer's data are
// the dataLength bytes from offsetToData, which must lie inside the block.
// A null block is allocated here (uninitialised). On failure the block is
// freed and *blockBufferOut left empty.
OSStatus CMBlockBufferCreateWithMemoryBlock(std::unique_ptr<std::uint8_t[]> memoryBlock, std::size_t blockLength,
                                            std::size_t offsetToData, std::size_t dataLength,
                                            CMBlockBufferRef* blockBufferOut);

std::size_t CMBlockBufferGetDataLength(const CMBlockBufferRef& buffer);

} // namespace media
