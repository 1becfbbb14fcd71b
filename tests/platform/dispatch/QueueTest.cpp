#include "platform/dispatch/Queue.h"

#include "tests/platform/dispatch/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace dispatch;
using dispatch::test::eventually;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsBlocksOneAtATimeInSubmissionOrder)
{
    // What the blocks touch is shared with them, so that blocks still queued
    // when the test gives up write into live memory, not a dead stack frame.
    struct Shared {
        std::vector<int> order;  // touched only by the queue's blocks
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false}, notCurrent{false};
        std::atomic<int> finished{0};
    };
    auto shared = std::make_shared<Shared>();
    auto queue = Queue::createSerial("fifo");
    constexpr int kBlocks = 2000;
    shared->order.reserve(kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
        queue->async([shared, i, q = queue.get()] {
            if (shared->inside.fetch_add(1) != 0)
                shared->overlapped = true;
            if (!q->isCurrent())
                shared->notCurrent = true;
            shared->order.push_back(i);
            shared->inside.fetch_sub(1);
            shared->finished.fetch_add(1, std::memory_order_release);
        });
    }
    // Other queues' blocks run beside these, so that an overlap would show.
    auto other = Queue::createSerial("beside");
    for (int i = 0; i < 200; ++i)
        other->async([shared] { (void)shared->inside.load(); });
    // No blocking sleeps in the blocks: a loaded machine only makes this slower.
    ASSERT_TRUE(eventually([&] { return shared->finished.load(std::memory_order_acquire) == kBlocks; }, 60s));
    EXPECT_FALSE(shared->overlapped);
    EXPECT_FALSE(shared->notCurrent);
    EXPECT_FALSE(queue->isCurrent());
    ASSERT_EQ(shared->order.size(), std::size_t(kBlocks));
    for (int i = 0; i < kBlocks; ++i)
        ASSERT_EQ(shared->order[i], i);
}

TEST(SerialQueue, PendingBlocksKeepTheQueueAlive)
{
    std::atomic<bool> ran{false};
    std::weak_ptr<Queue> weak;
    {
        auto queue = Queue::createSerial("short-lived");
        weak = queue;
        queue->after(std::chrono::milliseconds(20), [&] { ran = true; });
    }
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

TEST(Queue, AfterRunsInDelayOrderAndNeverEarly)
{
    using Clock = std::chrono::steady_clock;
    auto queue = Queue::createSerial("timers");
    std::mutex mutex;
    std::vector<std::pair<int, Clock::duration>> fired;
    const auto start = Clock::now();
    for (int ms : {60, 20, 40, 0}) {
        after(ms * kNanosecondsPerMillisecond, queue, [&, ms] {
            std::lock_guard lock(mutex);
            fired.emplace_back(ms, Clock::now() - start);
        });
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return fired.size() == 4;
    }));
    std::vector<int> order;
    for (auto& [ms, elapsed] : fired) {
        order.push_back(ms);
        EXPECT_GE(elapsed, std::chrono::milliseconds(ms)) << ms;
    }
    EXPECT_EQ(order, (std::vector<int>{0, 20, 40, 60}));
}

TEST(GlobalQueue, RunsBlocksConcurrently)
{
    // Two blocks that each wait for the other can only finish side by side.
    std::atomic<int> arrived{0}, finished{0};
    for (int i = 0; i < 2; ++i) {
        globalQueue()->async([&] {
            EXPECT_TRUE(globalQueue()->isCurrent());
            arrived.fetch_add(1);
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            if (arrived.load() == 2)
                finished.fetch_add(1);
        });
    }
    ASSERT_TRUE(eventually([&] { return finished.load() == 2; }));
}

TEST(Queue, SpecificValuesBelongToOneQueueAndAreDestroyed)
{
    static const char key = 0;
    std::vector<int> destroyed;
    auto destructor = [&](void* context) { destroyed.push_back(*static_cast<int*>(context)); };
    int one = 1, two = 2, three = 3;

    auto a = Queue::createSerial("a");
    auto b = Queue::createSerial("b");
    a->setSpecific(&key, &one, destructor);
    EXPECT_EQ(a->getSpecific(&key), &one);
    EXPECT_EQ(b->getSpecific(&key), nullptr);
    EXPECT_EQ(mainQueue()->getSpecific(&key), nullptr);

    a->setSpecific(&key, &two, destructor);  // replacing runs the old destructor
    EXPECT_EQ(a->getSpecific(&key), &two);
    EXPECT_EQ(destroyed, (std::vector<int>{1}));

    b->setSpecific(&key, &three, destructor);
    b->setSpecific(&key, nullptr, nullptr);  // clearing runs it too
    EXPECT_EQ(b->getSpecific(&key), nullptr);
    EXPECT_EQ(destroyed, (std::vector<int>{1, 3}));

    a.reset();  // the queue's own values go with it
    EXPECT_EQ(destroyed, (std::vector<int>{1, 3, 2}));
}
