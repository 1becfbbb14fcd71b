/*
 * Checks how a hub starts listening and what it does with the packets that follow. Each test
 * creates a `FakeDaemon` before its hub, so that the hub finds the test socket, then alternates
 * blocking reads and writes on the daemon's side with runs of the main queue. A request must be
 * answered under its own tag, whereas broadcasts are sent with tag 0 and reach observers as
 * notifications.
 */
#include "USB/WLUSBHub.h"

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/USB/usbmux_fake_daemon.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace usbmux_test;
using foundation::ErrorPtr;

namespace {

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s)
{
    return dispatch::runMainUntil(done, timeout);
}

plist::Value result(int number) { return plist::Value::dictionary({{"MessageType", "Result"}, {"Number", number}}); }

} // namespace

TEST(WLUSBHub, ListensOnceAndLaterCallsSucceedAtOnce)
{
    FakeDaemon daemon;
    auto hub = WLUSBHub::create();
    bool started = false;
    // Non-null at first, so only a callback reporting success can make the later check hold.
    ErrorPtr startError = foundation::makeError("unset", 0);
    hub->listenOnQueue(dispatch::mainQueue(), [&](ErrorPtr e) {
        started = true;
        startError = e;
    }, nullptr);
    Peer peer = daemon.accept();
    auto listen = peer.readPacket();
    ASSERT_TRUE(listen);
    EXPECT_EQ(listen->dict()->find("MessageType")->asString(), "Listen");
    peer.write(packetBytes(listen->tag, result(0)));
    ASSERT_TRUE(runUntil([&] { return started; }));
    EXPECT_FALSE(startError);

    bool again = false;
    // Must succeed before the call returns, without a second request: the main queue is not run,
    // and no new connection may be waiting at the daemon.
    hub->listenOnQueue(dispatch::mainQueue(), [&](ErrorPtr e) {
        again = true;
        EXPECT_FALSE(e);
    }, nullptr);
    EXPECT_TRUE(again);
    EXPECT_FALSE(daemon.hasPendingConnection());
}

TEST(WLUSBHub, ListenRefusedOrUnreachableReachesOnStartAndIsNotRetried)
{
    FakeDaemon daemon;
    auto refused = WLUSBHub::create();
    ErrorPtr error;
    refused->listenOnQueue(dispatch::mainQueue(), [&](ErrorPtr e) { error = e; }, nullptr);
    Peer peer = daemon.accept();
    ASSERT_TRUE(peer.readPacket());
    peer.write(packetBytes(1, result(1)));
    ASSERT_TRUE(runUntil([&] { return error != nullptr; }));
    EXPECT_EQ(error->domain, "WLUSBHubError");
    EXPECT_EQ(error->code, 1);
    EXPECT_EQ(error->description, "illegal command");

    ::setenv("USBMUXD_SOCKET_ADDRESS", (daemon.path() + ".missing").c_str(), 1);
    // A new hub is needed because the first has already used its one attempt to listen. The
    // variable now names a socket that doesn't exist, hence ENOENT.
    auto unreachable = WLUSBHub::create();
    error = nullptr;
    unreachable->listenOnQueue(dispatch::mainQueue(), [&](ErrorPtr e) { error = e; }, nullptr);
    ASSERT_TRUE(error) << "reported before listenOnQueue returns";
    EXPECT_EQ(error->code, ENOENT);
    bool again = false;
    // Even after a failure a later call reports success and does not try again, so the first
    // callback is the only one to carry the error.
    unreachable->listenOnQueue(dispatch::mainQueue(), [&](ErrorPtr e) {
        again = true;
        EXPECT_FALSE(e);
    }, nullptr);
    EXPECT_TRUE(again);
}

TEST(WLUSBHub, SharedHubIsOneHubOnOneConnection)
{
    FakeDaemon daemon;
    // The first call both creates the hub and connects it, so the fake daemon has to be in place
    // before this line. The second call must return the same object and open no further
    // connection.
    auto hub = WLUSBHub::sharedHub();
    EXPECT_EQ(WLUSBHub::sharedHub(), hub);
    Peer peer = daemon.accept();
    ASSERT_TRUE(peer.valid());
    EXPECT_FALSE(daemon.hasPendingConnection());
    auto listen = peer.readPacket();
    ASSERT_TRUE(listen);
    EXPECT_EQ(listen->dict()->find("MessageType")->asString(), "Listen");
}

TEST(WLUSBHub, AttachAndDetachBroadcastsBecomeNotificationsWithTheWholeBroadcast)
{
    FakeDaemon daemon;
    auto hub = WLUSBHub::create();
    std::vector<foundation::Notification> posted;
    auto& center = foundation::NotificationCenter::defaultCenter();
    // The address of `posted` serves as the observer's identity for removal, and passing the hub
    // as the object limits delivery to this hub's notifications.
    center.addObserver(&posted, "", hub.get(), [&](const foundation::Notification& n) { posted.push_back(n); });

    hub->listenOnQueue(dispatch::mainQueue(), nullptr, nullptr);
    Peer peer = daemon.accept();
    ASSERT_TRUE(peer.readPacket());
    peer.write(packetBytes(1, result(0)));
    const auto attached = plist::Value::dictionary(
        {{"MessageType", "Attached"},
         {"DeviceID", 4},
         {"Properties", plist::Value::dictionary({{"SerialNumber", "abc"}, {"ConnectionType", "USB"}})}});
    const auto detached = plist::Value::dictionary({{"MessageType", "Detached"}, {"DeviceID", 4}});
    peer.write(packetBytes(0, attached));
    // This packet and the next must post nothing: one has a type without a notification, the other
    // has no type. They sit between the attach and the detach, so anything posted for them would
    // take the place of the detach in `posted[1]`.
    peer.write(packetBytes(0, plist::Value::dictionary({{"MessageType", "Paired"}, {"DeviceID", 4}})));
    peer.write(packetBytes(0, plist::Value::dictionary({{"DeviceID", 4}})));
    peer.write(packetBytes(0, detached));
    ASSERT_TRUE(runUntil([&] { return posted.size() == 2; }));
    // Ends the registration while `posted` still exists, since the observer block writes to it by
    // reference.
    center.removeObserver(&posted);

    EXPECT_EQ(posted[0].name, "WLUSBDeviceDidAttachNotification");
    EXPECT_EQ(posted[0].object, hub.get());
    EXPECT_EQ(posted[0].userInfo, attached);
    EXPECT_EQ(posted[1].name, "WLUSBDeviceDidDetachNotification");
    EXPECT_EQ(posted[1].userInfo, detached);
}
