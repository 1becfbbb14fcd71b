#pragma once
// Read sources: our stand-in for DISPATCH_SOURCE_TYPE_READ on a listening socket.
//
// Created suspended. After resume(), the event handler runs on the queue
// whenever the descriptor is readable; data() inside it is the number of
// connections pending (0 when unknown). The source does not own the
// descriptor. suspend() holds events back (also from inside the event
// handler) until the next resume(). cancel() stops further events; the cancel
// handler then runs once, on the queue, after any running event handler has
// returned.

#include "platform/dispatch/Queue.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace dispatch {

class Source;
using SourcePtr = std::shared_ptr<Source>;

class Source : public std::enable_shared_from_this<Source> {
public:
    static SourcePtr createRead(int fd, QueuePtr queue);
    virtual ~Source();

    void setEventHandler(Block handler);
    void setCancelHandler(Block handler);
    void resume();
    void suspend();
    void cancel();
    bool isCancelled() const;
    std::size_t data() const;

private:
    Source();
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace dispatch
