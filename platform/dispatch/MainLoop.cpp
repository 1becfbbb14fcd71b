#include "platform/dispatch/MainLoop.h"

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/detail/Runtime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace dispatch {
namespace {

// The main queue's pending blocks and who drives them. `mutex` guards every
// field but `wakePending`, which coalesces wake() calls to the driver.
struct MainState {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Block> blocks;
    MainQueueDriver* driver = nullptr;
    std::atomic<bool> wakePending{false};
    // The thread now running main-queue blocks (nesting allowed on that
    // thread only) and how deep it is.
    std::thread::id drainer;
    int drainDepth = 0;
    // Until someone drives the main queue, the thread that made this state.
    std::atomic<std::thread::id> mainThread{std::this_thread::get_id()};
};

MainState& state()
{
    static MainState* s = new MainState;
    return *s;
}

// Made during static initialisation, so the process's first thread counts as
// the main thread before anything has driven the main queue.
const bool kStateMade = (state(), true);

// Asks the driver, if any, to drain soon; at most one request outstanding.
void wakeDriver(MainQueueDriver* driver)
{
    if (driver && !state().wakePending.exchange(true))
        driver->wake();
}

// Runs at most the blocks pending on entry, stopping early once `stop`
// returns true after a block. Returns the number run, or -1 when another
// thread is draining.
template <typename Stop>
int drain(Stop&& stop)
{
    MainState& s = state();
    const auto self = std::this_thread::get_id();
    std::size_t budget;
    {
        std::lock_guard lock(s.mutex);
        if (s.drainDepth > 0 && s.drainer != self)
            return -1;
        s.drainer = self;
        ++s.drainDepth;
        s.wakePending = false;
        budget = s.blocks.size();
    }
    s.mainThread = self;
    const Queue* queue = mainQueue().get();
    detail::ScopedCurrentQueue current(queue);
    int ran = 0;
    bool stopped = false;
    while (budget-- > 0) {
        Block block;
        {
            std::lock_guard lock(s.mutex);
            if (s.blocks.empty())
                break;
            block = std::move(s.blocks.front());
            s.blocks.pop_front();
        }
        block();
        block = nullptr;  // release what it captured while still on this thread
        ++ran;
        if (stop()) {
            stopped = true;
            break;
        }
    }
    MainQueueDriver* driver = nullptr;
    {
        std::lock_guard lock(s.mutex);
        --s.drainDepth;
        if (stopped && !s.blocks.empty())
            driver = s.driver;  // blocks counted in this turn still wait
    }
    wakeDriver(driver);
    return ran;
}

} // namespace

namespace detail {

void enqueueOnMain(std::function<void()> block)
{
    MainState& s = state();
    MainQueueDriver* driver;
    {
        std::lock_guard lock(s.mutex);
        s.blocks.push_back(std::move(block));
        driver = s.driver;
    }
    s.arrived.notify_all();
    wakeDriver(driver);
}

} // namespace detail

void setMainQueueDriver(MainQueueDriver* driver)
{
    MainState& s = state();
    bool pending;
    {
        std::lock_guard lock(s.mutex);
        s.driver = driver;
        pending = !s.blocks.empty();
    }
    s.wakePending = false;
    if (pending)
        wakeDriver(driver);
}

int drainMainQueue()
{
    return std::max(0, drain([] { return false; }));
}

void main()
{
    MainState& s = state();
    s.mainThread = std::this_thread::get_id();
    for (;;) {
        {
            std::unique_lock lock(s.mutex);
            s.arrived.wait(lock, [&] { return !s.blocks.empty(); });
        }
        if (drain([] { return false; }) < 0)
            std::this_thread::yield();
    }
}

bool runMainUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kPoll = std::chrono::milliseconds(5);
    MainState& s = state();
    s.mainThread = std::this_thread::get_id();
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (done())
            return true;
        int ran = drain(done);
        if (ran > 0 && done())
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return done();
        std::unique_lock lock(s.mutex);
        // Another thread draining leaves the list non-empty: poll then.
        if (ran < 0 || s.blocks.empty())
            s.arrived.wait_until(lock, std::min(deadline, now + kPoll));
    }
}

bool isMainThread()
{
    return state().mainThread.load() == std::this_thread::get_id();
}

} // namespace dispatch
