#pragma once
// The allocation behind data pieces. Either the region owns its bytes, or it
// refers to a caller's bytes and runs the caller's destructor (on the given
// queue) when the last piece over it goes.

#include "platform/dispatch/Data.h"

#include <cstddef>
#include <memory>

namespace dispatch {

struct Data::Region {
    // `size` bytes owned by the region, left uninitialised (or as an earlier
    // region left them: large buffers are reused).
    static std::shared_ptr<Region> allocate(std::size_t size);

    Region() = default;
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    ~Region();

    unsigned char* bytes = nullptr;
    std::size_t size = 0;
    std::unique_ptr<unsigned char[]> owned;
    std::size_t capacity = 0;  // of `owned`, which may be larger than `size`
    Block destructor;
    QueuePtr queue;
};

} // namespace dispatch
