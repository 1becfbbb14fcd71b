#pragma once
// The time that animations and gesture timeouts read. Tests install a
// ManualClock and move it by hand; the window host installs a real one whose
// timers fire on the main thread. Main thread only, except now().

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace ui {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic scale.
    virtual double now() = 0;
    // Runs `fn` on the main thread once `delay` seconds have passed. Timers never fire inside this call.
    virtual void schedule(double delay, std::function<void()> fn) = 0;
};

// The clock in use; by default a monotonic clock whose timers run on the main queue.
Clock& clock();
// Installs a clock (nullptr restores the default) and returns the one
// installed before (nullptr: the default). It must outlive its installation.
Clock* setClock(Clock* clock);

// A clock that moves only when told; advance() fires due timers in time order.
class ManualClock : public Clock {
public:
    explicit ManualClock(double start = 1000.0) : now_(start) {}
    double now() override;
    void schedule(double delay, std::function<void()> fn) override;
    // Moves time forward by `seconds`, firing each timer at its own instant.
    void advance(double seconds);
    std::size_t pendingTimers() const;

private:
    mutable std::mutex mutex_;
    double now_;
    std::uint64_t sequence_ = 0;
    std::multimap<std::pair<double, std::uint64_t>, std::function<void()>> timers_;
};

} // namespace ui
