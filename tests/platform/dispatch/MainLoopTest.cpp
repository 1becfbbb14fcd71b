/*
 * Exercises the main queue both ways it can be served: by the calling thread, through
 * runMainUntil() and drainMainQueue(), and by an installed driver whose own thread drains it. In
 * the driver test a worker queue posts blocks, wake() sets a flag under the driver's mutex, and
 * the driver's loop answers by calling drainMainQueue(). The driver has to be installed before
 * work is posted and removed before it is destroyed.
 */
#include "platform/dispatch/MainLoop.h"

#include "platform/dispatch/Queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace dispatch;
using namespace std::chrono_literals;

TEST(MainQueue, RunMainUntilRunsBlocksInOrderOnTheCallingThread)
{
    std::vector<int> order;
    std::atomic<bool> offThread{false};
    for (int i = 0; i < 3; ++i)
        mainQueue()->async([&, i] {
            if (!isMainThread() || !mainQueue()->isCurrent())
                offThread = true;
            order.push_back(i);
        });
    // A block queued from another thread while the loop sleeps wakes it.
    std::thread poster([&] {
        std::this_thread::sleep_for(50ms);
        mainQueue()->async([&] { order.push_back(3); });
    });
    EXPECT_TRUE(runMainUntil([&] { return order.size() == 4; }, 10s));
    poster.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(offThread);
    EXPECT_FALSE(mainQueue()->isCurrent());
    // A predicate that stays false shows the timeout path: the call gives up after 20 ms and
    // returns false.
    EXPECT_FALSE(runMainUntil([] { return false; }, 20ms));
}

TEST(MainQueue, DrainRunsOnlyTheBlocksPendingOnEntry)
{
    int ran = 0;
    mainQueue()->async([&] {
        ++ran;
        mainQueue()->async([&] { ++ran; });
    });
    // The first drain returns 1 and leaves ran at 1, although its block queued another; that one
    // waits for the second drain, and the third finds nothing and returns 0.
    EXPECT_EQ(drainMainQueue(), 1);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(drainMainQueue(), 1);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(drainMainQueue(), 0);
}

namespace {

// A stand-in for a window host: its own thread drains whenever woken.
class ThreadDriver : public MainQueueDriver {
public:
    ThreadDriver() : thread_([this] { loop(); }) {}
    ~ThreadDriver() override
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void wake() override
    {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
            ++wakes;
        }
        cv_.notify_all();
    }
    std::thread::id id() const { return thread_.get_id(); }
    std::atomic<int> wakes{0};

private:
    void loop()
    {
        std::unique_lock lock(mutex_);
        while (!quit_) {
            cv_.wait(lock, [&] { return woken_ || quit_; });
            woken_ = false;
            // The lock is released while blocks run so that wake() can take it meanwhile. Since
            // woken_ was cleared before the drain, a wake during it makes the next wait return at
            // once instead of being lost.
            lock.unlock();
            drainMainQueue();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
    bool quit_ = false;
    // Declared last because members are built in declaration order: the thread enters loop()
    // immediately and uses the mutex, condition variable and flags above.
    std::thread thread_;
};

} // namespace

TEST(MainQueue, InstalledDriverRunsBlocksOnItsThread)
{
    ThreadDriver driver;
    setMainQueueDriver(&driver);
    auto worker = Queue::createSerial("worker");
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::thread::id> ranOn;
    std::atomic<bool> sawMain{true};
    constexpr int kBlocks = 100;
    worker->async([&] {
        for (int i = 0; i < kBlocks; ++i)
            mainQueue()->async([&] {
                if (!isMainThread())
                    sawMain = false;
                std::lock_guard lock(mutex);
                ranOn.push_back(std::this_thread::get_id());
                cv.notify_all();
            });
    });
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return ranOn.size() == std::size_t(kBlocks); }));
    }
    // The driver is a local object, so the queue must let go of it before the scope ends.
    setMainQueueDriver(nullptr);
    for (auto id : ranOn)
        EXPECT_EQ(id, driver.id());
    EXPECT_TRUE(sawMain);
    // Requests are coalesced: never more wakes than blocks.
    EXPECT_GE(driver.wakes.load(), 1);
    EXPECT_LE(driver.wakes.load(), kBlocks);
}
