/*
 * Runs blocks on three kinds of queue: a serial queue's go one by one through worker turns, the
 * concurrent queue's go straight to the workers, and the main queue's are handed to the main loop.
 * For a serial queue, async() appends to a list and posts a turn only when none is scheduled;
 * runTurn() then pops blocks until the list is empty or its time is up. That single flag, guarded
 * with the list, is what keeps blocks in order and apart. Delayed blocks end up in async() too, so
 * the same rules hold for them.
 */
#include "platform/dispatch/Queue.h"

#include "platform/dispatch/detail/Runtime.h"

#include <asio/steady_timer.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dispatch {

namespace {
// A serial queue keeps its worker thread while it has blocks, up to about
// this long, before letting other queues' work through: staying on one thread
// is what makes a chain of short completions cheap.
constexpr auto kTurnBudget = std::chrono::milliseconds(2);
} // namespace

struct Queue::Impl {
    // Serial queues: pending blocks, and whether a worker turn is scheduled.
    // Both guarded by `mutex`.
    std::mutex mutex;
    std::deque<Block> blocks;
    bool scheduled = false;

    struct Specific {
        void* context;
        Destructor destructor;
    };
    mutable std::mutex specificMutex;
    std::unordered_map<const void*, Specific> specifics;

    // Must be entered only with `scheduled` set. The flag stays set while blocks run, so a block
    // that calls async() on its own queue merely appends.
    static void runTurn(const QueuePtr& queue)
    {
        Impl& self = *queue->impl_;
        detail::ScopedCurrentQueue current(queue.get());
        const auto start = std::chrono::steady_clock::now();
        for (unsigned i = 1;; ++i) {
            Block block;
            {
                std::lock_guard lock(self.mutex);
                if (self.blocks.empty()) {
                    // Cleared under the same lock that found the list empty: a later async() sees
                    // false and posts a new turn, so no block is stranded.
                    self.scheduled = false;
                    return;
                }
                block = std::move(self.blocks.front());
                self.blocks.pop_front();
            }
            block();
            // The clock is read once per 32 blocks. At 0.05 ms each, 1.6 ms have passed after 32,
            // so the turn goes on and ends after 64, at 3.2 ms.
            if (i % 32 == 0 && std::chrono::steady_clock::now() - start > kTurnBudget)
                break;
        }
        // `scheduled` is still true here, so async() cannot start a second turn alongside this
        // one.
        detail::postToWorkers([queue] { runTurn(queue); });
    }
};

Queue::Queue(std::string label, Kind kind) : label_(std::move(label)), kind_(kind), impl_(std::make_unique<Impl>()) {}

Queue::~Queue()
{
    // Nobody can reach the table any more; run the destructors outside the lock anyway.
    std::unordered_map<const void*, Impl::Specific> specifics;
    {
        std::lock_guard lock(impl_->specificMutex);
        specifics.swap(impl_->specifics);
    }
    for (auto& [key, value] : specifics)
        if (value.destructor && value.context)
            value.destructor(value.context);
}

QueuePtr Queue::createSerial(std::string label)
{
    // The constructor is protected, out of reach of std::make_shared.
    return QueuePtr(new Queue(std::move(label), Kind::Serial));
}

void Queue::async(Block block)
{
    if (!block)
        return;
    switch (kind_) {
    case Kind::Main:
        detail::enqueueOnMain(std::move(block));
        return;
    case Kind::Concurrent:
        detail::postToWorkers([this, block = std::move(block)] {
            detail::ScopedCurrentQueue current(this);
            block();
        });
        return;
    case Kind::Serial:
        break;
    }
    {
        std::lock_guard lock(impl_->mutex);
        impl_->blocks.push_back(std::move(block));
        if (impl_->scheduled)
            return;
        impl_->scheduled = true;
    }
    // The captured pointer keeps the queue alive until its blocks have run.
    detail::postToWorkers([queue = shared_from_this()] { Impl::runTurn(queue); });
}

void Queue::after(std::chrono::nanoseconds delay, Block block)
{
    if (!block)
        return;
    if (delay <= std::chrono::nanoseconds::zero()) {
        async(std::move(block));
        return;
    }
    // "Never" in practice, without overflowing the clock.
    constexpr auto kLongest = std::chrono::hours(24 * 365 * 100);
    // The cap is about 3.15e18 ns, against a 64-bit limit of about 9.22e18.
    auto timer = std::make_shared<asio::steady_timer>(detail::ioContext(), std::min<std::chrono::nanoseconds>(delay, kLongest));
    // The handler holds the timer, since destroying it would cancel the wait.
    timer->async_wait([timer, queue = shared_from_this(), block = std::move(block)](const asio::error_code&) mutable {
        queue->async(std::move(block));
    });
}

bool Queue::isCurrent() const
{
    return detail::currentQueue() == this;
}

void Queue::setSpecific(const void* key, void* context, Destructor destructor)
{
    // Moved out so that its destructor runs after the unlock and may itself use this table.
    Impl::Specific old{nullptr, {}};
    {
        std::lock_guard lock(impl_->specificMutex);
        auto it = impl_->specifics.find(key);
        if (it != impl_->specifics.end()) {
            old = std::move(it->second);
            impl_->specifics.erase(it);
        }
        if (context)
            impl_->specifics.emplace(key, Impl::Specific{context, std::move(destructor)});
    }
    if (old.destructor && old.context)
        old.destructor(old.context);
}

void* Queue::getSpecific(const void* key) const
{
    std::lock_guard lock(impl_->specificMutex);
    auto it = impl_->specifics.find(key);
    return it == impl_->specifics.end() ? nullptr : it->second.context;
}

namespace {
// The two process-wide queues; never destroyed.
struct SharedQueue : Queue {
    SharedQueue(std::string label, Kind kind) : Queue(std::move(label), kind) {}
};
} // namespace

const QueuePtr& mainQueue()
{
    static const QueuePtr* queue = new QueuePtr(std::make_shared<SharedQueue>("main", Queue::Kind::Main));
    return *queue;
}

const QueuePtr& globalQueue()
{
    static const QueuePtr* queue = new QueuePtr(std::make_shared<SharedQueue>("global", Queue::Kind::Concurrent));
    return *queue;
}

} // namespace dispatch
