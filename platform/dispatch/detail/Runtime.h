#pragma once
// Process-wide machinery behind the dispatch layer: the worker pool that runs
// queue blocks and the Asio context that waits for sockets and timers.
//
// Both live for the whole process and are never torn down, so a block or a
// socket completion still in flight at exit touches nothing destroyed.

#include <asio/io_context.hpp>

#include <functional>

namespace dispatch {
class Queue;
}

namespace dispatch::detail {

// Marks the calling thread as running blocks of `queue` for its lifetime.
class ScopedCurrentQueue {
public:
    explicit ScopedCurrentQueue(const Queue* queue);
    ~ScopedCurrentQueue();
    ScopedCurrentQueue(const ScopedCurrentQueue&) = delete;
    ScopedCurrentQueue& operator=(const ScopedCurrentQueue&) = delete;

private:
    const Queue* previous_;
};
const Queue* currentQueue();

// Hands a block to the main queue's pending list (see MainLoop.cpp).
void enqueueOnMain(std::function<void()> block);

// Runs `fn` on a worker thread (many may run at once).
void postToWorkers(std::function<void()> fn);

// The context whose threads wait for descriptors and timers. Its handlers only
// do non-blocking system calls and hand results to queues.
asio::io_context& ioContext();

} // namespace dispatch::detail
