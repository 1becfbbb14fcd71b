#include "platform/dispatch/Source.h"

#include "desktop/Loopback.h"
#include "tests/platform/dispatch/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace dispatch;
using dispatch::test::eventually;

namespace {

class SourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        listener_ = vell::loopback::listen();
        ASSERT_GE(listener_, 0);
        port_ = vell::loopback::localPort(listener_);
        ::fcntl(listener_, F_SETFL, O_NONBLOCK);
        source_ = Source::createRead(listener_, queue_);
    }
    void TearDown() override
    {
        // The descriptor may be closed only once the source has let go of it.
        if (!source_->isCancelled()) {
            std::atomic<bool> cancelled{false};
            source_->setCancelHandler([&] { cancelled = true; });
            source_->cancel();
            EXPECT_TRUE(eventually([&] { return cancelled.load(); }));
        }
        for (int fd : clients_)
            ::close(fd);
        ::close(listener_);
    }

    void connectClient()
    {
        int fd = vell::loopback::connect(port_);
        ASSERT_GE(fd, 0);
        clients_.push_back(fd);
    }
    // Accepts until nothing is pending; returns how many were taken.
    int acceptAll()
    {
        int n = 0;
        for (int fd; (fd = ::accept(listener_, nullptr, nullptr)) >= 0; ++n)
            ::close(fd);
        return n;
    }

    QueuePtr queue_ = Queue::createSerial("source");
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> clients_;
    SourcePtr source_;
};

} // namespace

TEST_F(SourceTest, EventReportsEveryPendingConnection)
{
    for (int i = 0; i < 3; ++i)
        connectClient();
    // Let the kernel finish the three handshakes before the first event.
    ASSERT_TRUE(eventually([&] {
        tcp_info info{};
        socklen_t length = sizeof info;
        return ::getsockopt(listener_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_unacked == 3;
    }));

    // Each event takes one connection; those left pending raise the next
    // event without any new connection arriving.
    std::mutex mutex;
    std::vector<std::size_t> counts;
    std::atomic<bool> offQueue{false};
    source_->setEventHandler([&] {
        if (!queue_->isCurrent())
            offQueue = true;
        std::lock_guard lock(mutex);
        counts.push_back(source_->data());
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd >= 0)
            ::close(fd);
    });
    source_->resume();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return counts.size() == 3;
    }));

    // A later connection raises a new event.
    connectClient();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return counts.size() == 4;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(counts, (std::vector<std::size_t>{3, 2, 1, 1}));
    EXPECT_FALSE(offQueue);
}

TEST_F(SourceTest, CancelStopsEventsAndRunsTheCancelHandlerOnceAfterTheEvent)
{
    std::atomic<int> events{0}, cancels{0};
    std::atomic<bool> handlerReturned{false}, cancelAfterEvent{false}, cancelOnQueue{false};
    source_->setEventHandler([&] {
        events.fetch_add(1);
        acceptAll();
        source_->cancel();
        EXPECT_TRUE(source_->isCancelled());
        handlerReturned = true;
    });
    source_->setCancelHandler([&] {
        cancelAfterEvent = handlerReturned.load();
        cancelOnQueue = queue_->isCurrent();
        cancels.fetch_add(1);
    });
    EXPECT_FALSE(source_->isCancelled());
    // Nothing is delivered while suspended.
    connectClient();
    std::atomic<bool> flushed{false};
    after(50 * kNanosecondsPerMillisecond, queue_, [&] { flushed = true; });
    ASSERT_TRUE(eventually([&] { return flushed.load(); }));
    EXPECT_EQ(events.load(), 0);

    source_->resume();
    ASSERT_TRUE(eventually([&] { return cancels.load() == 1; }));
    EXPECT_EQ(events.load(), 1);
    EXPECT_TRUE(cancelAfterEvent);
    EXPECT_TRUE(cancelOnQueue);

    // Cancelled: new connections raise nothing, a second cancel does nothing,
    // and the descriptor is still open.
    connectClient();
    source_->cancel();
    flushed = false;
    after(50 * kNanosecondsPerMillisecond, queue_, [&] { flushed = true; });
    ASSERT_TRUE(eventually([&] { return flushed.load(); }));
    EXPECT_EQ(events.load(), 1);
    EXPECT_EQ(cancels.load(), 1);
    EXPECT_NE(::fcntl(listener_, F_GETFD), -1);
}

TEST_F(SourceTest, SuspendedFromItsHandlerItHoldsEventsBackUntilResumed)
{
    // The handler takes nothing, so the connection stays pending: without
    // the suspension every turn would raise another event.
    std::atomic<int> events{0};
    source_->setEventHandler([&] {
        events.fetch_add(1);
        source_->suspend();
    });
    source_->resume();
    connectClient();
    ASSERT_TRUE(eventually([&] { return events.load() == 1; }));
    std::atomic<bool> flushed{false};
    after(50 * kNanosecondsPerMillisecond, queue_, [&] { flushed = true; });
    ASSERT_TRUE(eventually([&] { return flushed.load(); }));
    EXPECT_EQ(events.load(), 1);

    source_->resume();
    ASSERT_TRUE(eventually([&] { return events.load() == 2; }));
    EXPECT_EQ(acceptAll(), 1);
}
