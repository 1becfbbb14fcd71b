#pragma once
// Counters of the work stream I/O channels do, for benchmarks: system calls
// made on descriptors and payload bytes copied in user space after the read
// that brought them in. Relaxed atomics; cheap enough to keep on always.

#include <atomic>
#include <cstdint>

namespace dispatch::detail {

struct IOStats {
    std::atomic<std::uint64_t> readCalls{0};    // read(2) on a descriptor
    std::atomic<std::uint64_t> writeCalls{0};   // sendmsg(2) / writev(2)
    std::atomic<std::uint64_t> waits{0};        // readiness waits armed
    std::atomic<std::uint64_t> bytesRead{0};    // bytes the reads brought in
    std::atomic<std::uint64_t> bytesCopied{0};  // bytes copied again, from read-ahead into a buffer
};

IOStats& ioStats();

inline void count(std::atomic<std::uint64_t>& counter, std::uint64_t n = 1)
{
    counter.fetch_add(n, std::memory_order_relaxed);
}

} // namespace dispatch::detail
