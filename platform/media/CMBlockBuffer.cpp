/*
 * Wraps a run of bytes in a shared, read-only buffer: the create function checks the range and
 * supplies a block if none is passed, and the constructor stores what it is given without checking
 * it.
 */
#include "platform/media/CMBlockBuffer.h"

#include <new>

namespace media {

CMBlockBuffer::CMBlockBuffer(std::unique_ptr<std::uint8_t[]> block, std::size_t blockLength,
                             std::size_t offsetToData, std::size_t dataLength)
    : block_(std::move(block)), blockLength_(blockLength), offset_(offsetToData), length_(dataLength)
{
}

OSStatus CMBlockBufferCreateWithMemoryBlock(std::unique_ptr<std::uint8_t[]> memoryBlock, std::size_t blockLength,
                                            std::size_t offsetToData, std::size_t dataLength,
                                            CMBlockBufferRef* blockBufferOut)
{
    if (!blockBufferOut)
        return kCMInvalidParameterError;
    blockBufferOut->reset();
    // Subtracting only after the offset has been checked keeps the test from wrapping: with a
    // block of 100 and an offset of 40, dataLength may be at most 60.
    if (blockLength == 0 || offsetToData > blockLength || dataLength > blockLength - offsetToData)
        return kCMInvalidParameterError;
    if (!memoryBlock) {
        // nothrow gives null on failure, so that it can be reported as a status.
        memoryBlock.reset(new (std::nothrow) std::uint8_t[blockLength]);
        if (!memoryBlock)
            return kCMAllocationError;
    }
    *blockBufferOut = std::make_shared<CMBlockBuffer>(std::move(memoryBlock), blockLength, offsetToData, dataLength);
    return noErr;
}

std::size_t CMBlockBufferGetDataLength(const CMBlockBufferRef& buffer)
{
    return buffer ? buffer->dataLength() : 0;
}

} // namespace media
