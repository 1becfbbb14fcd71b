/*
 * Supplies the current time and delayed callbacks through a replaceable clock. An atomic pointer
 * holds the installed clock, and null selects the built-in one, which uses steady time and the
 * main queue. The manual clock keeps its own time and a timer list under a mutex, and runs
 * callbacks only from advance().
 */
#include "platform/ui/Clock.h"

#include "platform/dispatch/Queue.h"

#include <atomic>
#include <algorithm>
#include <chrono>

namespace ui {

namespace {

// Monotonic time; timers run on the main queue.
class DefaultClock : public Clock {
public:
    double now() override
    {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    void schedule(double delay, std::function<void()> fn) override
    {
        // Negative delays count as zero; 0.25 seconds becomes 250,000,000 ns.
        auto ns = std::chrono::nanoseconds(static_cast<std::int64_t>(std::max(0.0, delay) * 1e9));
        dispatch::mainQueue()->after(ns, std::move(fn));
    }
};

DefaultClock g_default;
std::atomic<Clock*> g_clock{nullptr};

} // namespace

Clock& clock()
{
    Clock* c = g_clock;
    return c ? *c : g_default;
}

Clock* setClock(Clock* c)
{
    return g_clock.exchange(c);
}

double ManualClock::now()
{
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::schedule(double delay, std::function<void()> fn)
{
    // now() locks the same non-recursive mutex, so it must be called before the lock below.
    double at = now() + (delay > 0 ? delay : 0);
    std::lock_guard lock(mutex_);
    // The sequence number breaks ties, so timers due at the same instant fire in the order they
    // were scheduled.
    timers_.emplace(std::make_pair(at, sequence_++), std::move(fn));
}

std::size_t ManualClock::pendingTimers() const
{
    std::lock_guard lock(mutex_);
    return timers_.size();
}

void ManualClock::advance(double seconds)
{
    double target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + seconds;
    }
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            auto it = timers_.begin();
            if (it == timers_.end() || it->first.first > target)
                break;
            now_ = std::max(now_, it->first.first);
            fn = std::move(it->second);
            timers_.erase(it);
        }
        // Runs unlocked so the callback can schedule more timers; those due by the target still
        // fire in this call.
        fn();
    }
    std::lock_guard lock(mutex_);
    now_ = target;
}

} // namespace ui
