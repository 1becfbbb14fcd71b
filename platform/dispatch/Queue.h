#pragma once
// Dispatch queues: our stand-in for libdispatch's queues.
//
// A serial queue runs its blocks one at a time, in the order they were
// submitted, on whatever worker thread is free; a block never overlaps another
// block of the same queue. The global queue is concurrent. The main queue runs
// its blocks on the main thread, driven by whoever drives the main loop (see
// MainLoop.h). Every method may be called from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace dispatch {

using Block = std::function<void()>;

class Queue;
using QueuePtr = std::shared_ptr<Queue>;

class Queue : public std::enable_shared_from_this<Queue> {
public:
    enum class Kind { Serial, Concurrent, Main };

    // A new serial queue; it lives while anything (including a pending block) holds it.
    static QueuePtr createSerial(std::string label);

    virtual ~Queue();

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }

    // Runs the block later on this queue; never inside this call.
    void async(Block block);
    // Runs the block on this queue once `delay` has passed.
    void after(std::chrono::nanoseconds delay, Block block);

    // True while the calling thread runs a block of this queue.
    bool isCurrent() const;

    // Queue-specific values: each queue has its own table, nothing is inherited.
    // Setting a key again (or to nullptr) runs the old value's destructor; the
    // queue runs the destructors of its values when it is destroyed.
    using Destructor = std::function<void(void*)>;
    void setSpecific(const void* key, void* context, Destructor destructor);
    void* getSpecific(const void* key) const;

protected:
    Queue(std::string label, Kind kind);

private:
    struct Impl;
    friend struct Impl;
    std::string label_;
    Kind kind_;
    std::unique_ptr<Impl> impl_;
};

// The main queue: blocks run on the thread that drives the main loop.
const QueuePtr& mainQueue();
// The global concurrent queue of default priority.
const QueuePtr& globalQueue();

// libdispatch-style spellings.
inline void async(const QueuePtr& queue, Block block) { queue->async(std::move(block)); }
inline void after(std::int64_t delayNanoseconds, const QueuePtr& queue, Block block)
{
    queue->after(std::chrono::nanoseconds(delayNanoseconds), std::move(block));
}

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;

} // namespace dispatch
