/*
 * Checks how local Wi-Fi reachability is derived from the kernel's routes and how changes to them
 * are announced. Each routing test moves its thread into a fresh network namespace with a veth
 * pair, then edits addresses and routes with the ip command and compares flags and status. Change
 * notifications arrive on the main queue, so the test has to run the main loop to receive them.
 * The mapping from flags to status is also tested alone, which needs no special rights.
 */
#include "platform/components/Reachability.h"

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>

using components::NetworkStatus;
using components::Reachability;

namespace {

// Moves this test process into a network namespace of its own (only loopback,
// down), so the routes the test makes are the only ones. Sockets and child
// processes made by this thread from then on live there.
bool enterOwnNetworkNamespace(std::string& why)
{
    // Only the calling thread moves. Every fixture test calls this again from SetUp, so none sees
    // the addresses or routes left by an earlier one.
    if (::unshare(CLONE_NEWNET) != 0) {
        why = std::string("cannot make a network namespace (unshare: ") + std::strerror(errno) +
              "); run the tests as root or with CAP_SYS_ADMIN to cover reachability";
        return false;
    }
    // As the first use of the ip command, this also finds out whether the tool can be run at all.
    if (std::system("ip link set lo up >/dev/null 2>&1") != 0) {
        why = "the ip command (iproute2) is missing";
        return false;
    }
    return true;
}

// The shell started here inherits the calling thread's namespace, so changes stay out of the
// host's network. Only exit status 0 counts as success.
bool ip(const std::string& args) { return std::system(("ip " + args + " >/dev/null 2>&1").c_str()) == 0; }

class ReachabilityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // A skip in SetUp also keeps the test body from running, so missing rights do not show up
        // as failures.
        if (!enterOwnNetworkNamespace(why)) GTEST_SKIP() << why;
        // Both ends must be up, since a veth end has no carrier while its partner is down.
        if (!ip("link add vl0 type veth peer name vl1") || !ip("link set vl0 up") || !ip("link set vl1 up"))
            GTEST_SKIP() << "cannot make a veth pair in the test's network namespace";
    }
};

TEST_F(ReachabilityTest, LinkLocalNetworkMustBeDirectlyAttached)
{
    auto wifi = Reachability::reachabilityForLocalWiFi();
    // No route at all.
    EXPECT_EQ(wifi->flags(), 0u);
    EXPECT_EQ(wifi->currentReachabilityStatus(), NetworkStatus::NotReachable);

    // Reachable only through a gateway: not local Wi-Fi.
    ASSERT_TRUE(ip("addr add 10.9.0.1/24 dev vl0"));
    ASSERT_TRUE(ip("route add default via 10.9.0.2"));
    EXPECT_EQ(wifi->flags(), components::kReachabilityFlagReachable);
    EXPECT_EQ(wifi->currentReachabilityStatus(), NetworkStatus::NotReachable);

    // A link-local address on a link that is up: directly reachable.
    ASSERT_TRUE(ip("addr add 169.254.7.7/16 dev vl0"));
    // The /16 address brings a connected route that is more specific than the default one, so the
    // direct path wins although the gateway is still configured. No notifier was started: the
    // flags follow the routes at each call.
    EXPECT_EQ(wifi->flags(), components::kReachabilityFlagReachable | components::kReachabilityFlagIsDirect);
    EXPECT_EQ(wifi->currentReachabilityStatus(), NetworkStatus::ReachableViaWiFi);

    // The link goes down: its routes no longer count.
    ASSERT_TRUE(ip("link set vl1 down"));
    // Taking vl0 down removes the routes through it, the default one included.
    ASSERT_TRUE(ip("link set vl0 down"));
    EXPECT_EQ(wifi->currentReachabilityStatus(), NetworkStatus::NotReachable);
}

// Two monitors watch the same network, so one can be released while the other shows that changes
// are still being announced.
TEST_F(ReachabilityTest, ChangesArePostedOnTheMainQueueUntilReleased)
{
    auto& centre = foundation::NotificationCenter::defaultCenter();
    auto wifi = Reachability::reachabilityForLocalWiFi();
    auto other = Reachability::reachabilityForLocalWiFi();
    ASSERT_TRUE(wifi->startNotifier());
    ASSERT_TRUE(other->startNotifier());
    int wifiPosts = 0, otherPosts = 0;
    NetworkStatus seen = NetworkStatus::NotReachable;
    // Only the address of this variable matters: it identifies the observer when it is added and
    // removed.
    const int token = 0;
    centre.addObserver(&token, components::kReachabilityChangedNotification, nullptr,
                       [&](const foundation::Notification& n) {
                           EXPECT_TRUE(dispatch::isMainThread());
                           if (n.object == wifi.get()) {
                               ++wifiPosts;
                               // Reading the status inside the handler checks that the monitor
                               // already answers with the new state when its post arrives.
                               seen = static_cast<const Reachability*>(n.object)->currentReachabilityStatus();
                           } else if (n.object == other.get()) {
                               ++otherPosts;
                           }
                       });

    ASSERT_TRUE(ip("addr add 169.254.7.7/16 dev vl0"));
    // The handler runs only while this thread turns the main loop. The ten seconds are an upper
    // limit, and the wait ends as soon as both monitors have posted.
    ASSERT_TRUE(dispatch::runMainUntil([&] { return wifiPosts > 0 && otherPosts > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(seen, NetworkStatus::ReachableViaWiFi);

    // Released: the other monitor hears the next change, this one is gone.
    const int before = wifiPosts;
    wifi.reset();
    const int otherBefore = otherPosts;
    ASSERT_TRUE(ip("addr del 169.254.7.7/16 dev vl0"));
    ASSERT_TRUE(dispatch::runMainUntil([&] { return otherPosts > otherBefore; }, std::chrono::seconds(10)));
    EXPECT_EQ(wifiPosts, before);
    EXPECT_EQ(other->currentReachabilityStatus(), NetworkStatus::NotReachable);
    // The handler holds references to this test's locals, so it has to be removed before they go
    // out of scope.
    centre.removeObserver(&token);
}

TEST(ReachabilityFlags, StatusNeedsReachableAndDirect)
{
    using namespace components;
    // Absent flags count like no flags. Each bit alone is not enough either: Reachable may mean a
    // gateway, and IsDirect without Reachable promises no connection.
    EXPECT_EQ(Reachability::statusForFlags(std::nullopt), NetworkStatus::NotReachable);
    EXPECT_EQ(Reachability::statusForFlags(0u), NetworkStatus::NotReachable);
    EXPECT_EQ(Reachability::statusForFlags(kReachabilityFlagReachable), NetworkStatus::NotReachable);
    EXPECT_EQ(Reachability::statusForFlags(kReachabilityFlagIsDirect), NetworkStatus::NotReachable);
    EXPECT_EQ(Reachability::statusForFlags(kReachabilityFlagReachable | kReachabilityFlagIsDirect),
              NetworkStatus::ReachableViaWiFi);
}

} // namespace
