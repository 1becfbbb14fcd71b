/*
 * Drives connection attempts through the hub and over loopback TCP, and checks what the callbacks,
 * the delegate and the far end of the socket see. The test thread plays both sides: it starts an
 * attempt, accepts and answers it with blocking `Peer` calls, then runs the main queue until the
 * expected callbacks have arrived. Over the hub, one socket first carries the "Connect" packet and
 * its reply, then peer-link frames, so the reply must be written before a frame. `Recorder`
 * gathers what the delegate methods receive, and the tests wait on the sizes of its vectors.
 */
#include "USB/WLChannel.h"
#include "USB/WLUSBHub.h"

#include "platform/dispatch/MainLoop.h"
#include "tests/USB/PeerLinkTestSupport.h"
#include "tests/USB/usbmux_fake_daemon.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <optional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace usbmux_test;
using foundation::ErrorPtr;

namespace {

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s)
{
    return dispatch::runMainUntil(done, timeout);
}

// A received frame, copied out so that a test can compare it after the callback has returned.
struct Frame {
    std::uint32_t type, tag;
    std::string payload;
};

// Records frames, ends and accepted channels.
class Recorder final : public WLChannelDelegate,
                       public WLChannelDelegateDidEnd,
                       public WLChannelDelegateDidAcceptConnection {
public:
    std::vector<Frame> frames;
    // One entry per end, null when the channel ended without an error, so the size counts ends and
    // the entry tells how it went.
    std::vector<ErrorPtr> ends;
    std::vector<WLChannelPtr> accepted;  // hold this recorder as their delegate: clear at the end

    void ioFrameChannelDidReceiveFrameOfType(const WLChannelPtr&, std::uint32_t type, std::uint32_t tag,
                                             const std::shared_ptr<WLData>& payload) override
    {
        // A null payload is recorded as an empty string, so a frame without a payload can be
        // compared like any other.
        frames.push_back({type, tag, payload ? std::string(reinterpret_cast<const char*>(payload->data()),
                                                           payload->length())
                                             : std::string()});
    }
    void ioFrameChannelDidEndWithError(const WLChannelPtr&, const ErrorPtr& error) override { ends.push_back(error); }
    void ioFrameChannelDidAcceptConnection(const WLChannelPtr&, const WLChannelPtr& newChannel,
                                           const std::shared_ptr<WLAddress>&) override
    {
        accepted.push_back(newChannel);
    }
};

dispatch::DataPtr bytesOf(const std::string& s) { return dispatch::Data::copy(s.data(), s.size()); }

// The daemon's reply to a request. Number 0 accepts it; other numbers come back as the error code,
// as 2 does with "unknown device".
plist::Value result(int number) { return plist::Value::dictionary({{"MessageType", "Result"}, {"Number", number}}); }

} // namespace

TEST(WLUSBHub, ConnectSendsTheSwappedPortAndReportsARefusal)
{
    FakeDaemon daemon;
    auto hub = WLUSBHub::create();
    // The flags are separate from the errors because a null error is a valid outcome: it can't
    // show whether the callback has run.
    struct Attempt {
        bool started = false, ended = false;
        ErrorPtr startError, endError;
        dispatch::IOChannelPtr stream;
    } a, b;
    // The callbacks write to the attempt by reference, so the wait for both ends below must finish
    // before `a` and `b` go out of scope.
    auto connect = [&](Attempt& attempt, int port) {
        hub->connectToDevice(plist::Value(42), port,
                             [&attempt](ErrorPtr e, dispatch::IOChannelPtr s) {
                                 attempt.started = true;
                                 attempt.startError = e;
                                 attempt.stream = s;
                             },
                             [&attempt](ErrorPtr e) {
                                 EXPECT_TRUE(attempt.started) << "the end comes after the refusal";
                                 attempt.ended = true;
                                 attempt.endError = e;
                             });
    };
    connect(a, 23471);
    connect(b, 0x1234);

    // Two connections of their own, each numbering from 1.
    Peer first = daemon.accept(), second = daemon.accept();
    // Connections are accepted in the order they were made, so `first` belongs to attempt `a` and
    // `second` to `b`. The port checks below depend on that.
    auto requestA = first.readPacket(), requestB = second.readPacket();
    ASSERT_TRUE(requestA && requestB);
    for (const auto* r : {&*requestA, &*requestB}) {
        EXPECT_EQ(r->tag, 1u);
        ASSERT_TRUE(r->dict());
        EXPECT_EQ(r->dict()->find("MessageType")->asString(), "Connect");
        EXPECT_EQ(r->dict()->find("DeviceID")->asInt64(), 42);
    }
    // The port travels with its two bytes swapped: 23471 is 0x5BAF, and 0xAF5B is 44891. The
    // second attempt shows the same with 0x1234 and 0x3412.
    EXPECT_EQ(requestA->dict()->find("PortNumber")->asInt64(), 44891);
    EXPECT_EQ(requestB->dict()->find("PortNumber")->asInt64(), 0x3412);

    first.write(packetBytes(1, result(2)));
    // This reply has no "Number" at all. It must count as a refusal with code 0 and not be
    // mistaken for the accepting result 0.
    second.write(packetBytes(1, plist::Value::dictionary({{"MessageType", "Result"}})));
    // Waiting for the ends covers the start callbacks too, since the end handler checks that the
    // start came first.
    ASSERT_TRUE(runUntil([&] { return a.ended && b.ended; }));
    ASSERT_TRUE(a.startError);
    EXPECT_EQ(a.startError->domain, "WLUSBHubError");
    EXPECT_EQ(a.startError->code, 2);
    EXPECT_EQ(a.startError->description, "unknown device");
    EXPECT_FALSE(a.stream);
    // The refusal is reported once, through the start callback; the end that follows carries no
    // error.
    EXPECT_FALSE(a.endError);
    ASSERT_TRUE(b.startError) << "a reply without a result number";
    EXPECT_EQ(b.startError->code, 0);
    EXPECT_FALSE(first.read(1, 1s)) << "the refused connection is let go";
}

TEST(WLChannelConnect, OverTheHubCarriesFramesBothWays)
{
    FakeDaemon daemon;
    auto hub = WLUSBHub::create();
    auto recorder = std::make_shared<Recorder>();
    auto channel = WLChannel::channelWithDelegate(recorder);

    bool called = false;
    // Starts as a non-null error, so that finding null later proves the callback ran and reported
    // success.
    ErrorPtr error = foundation::makeError("unset", 0);
    channel->connectToPort(23471, hub, plist::Value(5), [&](ErrorPtr e) {
        called = true;
        error = e;
    });
    // The channel counts as connected from the moment the attempt starts, although the daemon has
    // not answered yet.
    EXPECT_TRUE(channel->isConnected()) << "connecting";
    Peer device = daemon.accept();
    auto request = device.readPacket();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->dict()->find("PortNumber")->asInt64(), 44891);

    bool again = false;
    ErrorPtr againError;
    // A second attempt while the first still waits for its reply. It must fail with code 1 before
    // the call returns and leave the first attempt undisturbed, which the exchange below confirms.
    channel->connectToPort(23471, hub, plist::Value(5), [&](ErrorPtr e) {
        again = true;
        againError = e;
    });
    ASSERT_TRUE(again) << "a channel that is not idle is refused at once";
    EXPECT_EQ(againError->code, 1);

    // Accepted: from here on the daemon socket is the device's port.
    device.write(packetBytes(1, result(0)));
    // Written right behind the reply, so both may arrive in one read. The bytes after the reply
    // packet belong to the channel and must reach it as a frame, not be lost or parsed as another
    // packet.
    device.write(frameBytes(101, 7, "startStream"));
    ASSERT_TRUE(runUntil([&] { return called && recorder->frames.size() == 1; }));
    EXPECT_FALSE(error);
    EXPECT_EQ(recorder->frames[0].type, 101u);
    EXPECT_EQ(recorder->frames[0].tag, 7u);
    EXPECT_EQ(recorder->frames[0].payload, "startStream");

    bool sent = false;
    channel->sendFrameOfType(104, 0, bytesOf("tap"), [&](ErrorPtr e) {
        EXPECT_FALSE(e);
        sent = true;
    });
    ASSERT_TRUE(runUntil([&] { return sent; }));
    // A frame header is four 32-bit fields, 16 bytes, and "tap" adds 3, so the whole frame is 19
    // bytes.
    auto frame = device.read(16 + 3);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, frameBytes(104, 0, "tap"));

    device.close();
    ASSERT_TRUE(runUntil([&] { return !recorder->ends.empty(); }));
    // The far end closing between frames is a normal end, reported without an error.
    EXPECT_FALSE(recorder->ends[0]);
    EXPECT_FALSE(channel->isConnected());
}

// The refusal goes to the connect callback and leaves the channel unconnected. The delegate's end
// comes in addition and is null, because the error has already been delivered.
TEST(WLChannelConnect, OverTheHubRefusedReturnsToIdleThenEnds)
{
    FakeDaemon daemon;
    auto hub = WLUSBHub::create();
    auto recorder = std::make_shared<Recorder>();
    auto channel = WLChannel::channelWithDelegate(recorder);
    bool called = false;
    ErrorPtr error;
    channel->connectToPort(23471, hub, plist::Value(99), [&](ErrorPtr e) {
        called = true;
        error = e;
    });
    Peer device = daemon.accept();
    ASSERT_TRUE(device.readPacket());
    // The reply has to carry the tag of the request it answers. A new connection numbers from 1,
    // so the "Connect" request has tag 1.
    device.write(packetBytes(1, result(2)));
    ASSERT_TRUE(runUntil([&] { return called; }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "WLUSBHubError");
    EXPECT_EQ(error->code, 2);
    // Checked before waiting for the end: the channel must already be unconnected once the
    // callback has run.
    EXPECT_FALSE(channel->isConnected());
    ASSERT_TRUE(runUntil([&] { return !recorder->ends.empty(); }));
    EXPECT_FALSE(recorder->ends[0]);
}

TEST(WLChannelConnect, OverTheHubWithoutADaemonFailsAtOnce)
{
    // Needed for its temporary folder and for clearing the variable afterwards. It must be created
    // before the variable is changed, since its constructor sets the variable to the working path.
    FakeDaemon daemon;
    ::setenv("USBMUXD_SOCKET_ADDRESS", (daemon.path() + ".missing").c_str(), 1);
    auto recorder = std::make_shared<Recorder>();
    auto channel = WLChannel::channelWithDelegate(recorder);
    bool called = false;
    ErrorPtr error;
    channel->connectToPort(23471, WLUSBHub::create(), plist::Value(1), [&](ErrorPtr e) {
        called = true;
        error = e;
    });
    // The main queue has not run since the call, so this holds only if the failure is reported
    // before `connectToPort` returns.
    ASSERT_TRUE(called);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, ENOENT);
    EXPECT_FALSE(channel->isConnected());
}

TEST(WLChannelConnect, OverTcpToAListeningChannelCarriesFramesBothWays)
{
    const std::uint16_t port = peerlink_test::freeLoopbackPort();
    auto server = std::make_shared<Recorder>();
    auto listener = WLChannel::channelWithDelegate(server);
    ErrorPtr listenError = foundation::makeError("unset", 0);
    // The callback has to run before `listenOnPort` returns, because the result is checked on the
    // next line without running the main queue.
    listener->listenOnPort(port, INADDR_LOOPBACK, [&](ErrorPtr e) { listenError = e; });
    ASSERT_FALSE(listenError);

    auto client = std::make_shared<Recorder>();
    auto channel = WLChannel::channelWithDelegate(client);
    bool called = false;
    ErrorPtr error;
    std::shared_ptr<WLAddress> address;
    channel->connectToPort(port, INADDR_LOOPBACK, [&](ErrorPtr e, std::shared_ptr<WLAddress> a) {
        called = true;
        error = e;
        address = a;
    });
    ASSERT_TRUE(called) << "the callback runs before the method returns";
    ASSERT_FALSE(error);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->name(), "127.0.0.1");
    EXPECT_EQ(address->port(), port);
    EXPECT_TRUE(channel->isConnected());

    channel->sendFrameOfType(101, 3, bytesOf("hello"), nullptr);
    // The accepted channel reports to the listener's delegate, so its frames land in `server`,
    // next to the accepted channel itself.
    ASSERT_TRUE(runUntil([&] { return server->accepted.size() == 1 && server->frames.size() == 1; }));
    EXPECT_EQ(server->frames[0].payload, "hello");
    EXPECT_EQ(server->frames[0].tag, 3u);
    // Sends back over the accepted channel, without a payload or a completion callback; both may
    // be null.
    server->accepted[0]->sendFrameOfType(103, 3, nullptr, nullptr);
    ASSERT_TRUE(runUntil([&] { return client->frames.size() == 1; }));
    EXPECT_EQ(client->frames[0].type, 103u);

    // Not idle any more: refused, nothing changes.
    bool again = false;
    // The arguments are valid and the listener is still there, so the refusal comes from the
    // channel's own state. The callback gets code 1 and no address.
    channel->connectToPort(port, INADDR_LOOPBACK, [&](ErrorPtr e, std::shared_ptr<WLAddress> a) {
        again = true;
        EXPECT_EQ(e->code, 1);
        EXPECT_FALSE(a);
    });
    EXPECT_TRUE(again);
    EXPECT_TRUE(channel->isConnected());

    server->accepted[0]->close();
    ASSERT_TRUE(runUntil([&] { return client->ends.size() == 1; }));
    EXPECT_FALSE(client->ends[0]);
    listener->close();
    // Two ends reach this recorder: one from the accepted channel and one from the listener, which
    // share it as their delegate.
    ASSERT_TRUE(runUntil([&] { return server->ends.size() == 2; }));
    server->accepted.clear();  // they hold the recorder
}

// A refused TCP attempt must leave the channel idle and usable, so the same channel connects again
// once a listener has taken the port.
TEST(WLChannelConnect, OverTcpWhereNothingListensFailsThenATryLaterWorks)
{
    const std::uint16_t port = peerlink_test::freeLoopbackPort();
    auto client = std::make_shared<Recorder>();
    auto channel = WLChannel::channelWithDelegate(client);
    ErrorPtr error;
    std::shared_ptr<WLAddress> address;
    channel->connectToPort(port, INADDR_LOOPBACK, [&](ErrorPtr e, std::shared_ptr<WLAddress> a) {
        error = e;
        address = a;
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, foundation::kPOSIXErrorDomain);
    // With no listener on the loopback port the kernel refuses at once, so the error is there when
    // the call returns.
    EXPECT_EQ(error->code, ECONNREFUSED);
    EXPECT_FALSE(address);
    EXPECT_FALSE(channel->isConnected());

    auto server = std::make_shared<Recorder>();
    auto listener = WLChannel::channelWithDelegate(server);
    listener->listenOnPort(port, INADDR_LOOPBACK, nullptr);
    // Set back to a non-null error, so the old ECONNREFUSED is gone and only a successful callback
    // can make it null.
    error = foundation::makeError("unset", 0);
    channel->connectToPort(port, INADDR_LOOPBACK, [&](ErrorPtr e, std::shared_ptr<WLAddress>) { error = e; });
    EXPECT_FALSE(error);
    ASSERT_TRUE(runUntil([&] { return server->accepted.size() == 1; }));
    channel->close();
    // The client is expected to have one end, from this close. Unlike a refusal over the hub, the
    // failed TCP attempt is reported through its callback alone.
    ASSERT_TRUE(runUntil([&] { return client->ends.size() == 1 && server->ends.size() == 1; }));
    listener->close();
    ASSERT_TRUE(runUntil([&] { return server->ends.size() == 2; }));
    server->accepted.clear();  // they hold the recorder
}

// A version-2 header makes the channel close its stream with "WLProtocolError".
// Over TCP that error reaches didEndWithError; over the hub the end of the
// daemon connection is reported instead, nil since the channel closed it.
TEST(WLChannelConnect, ReadErrorReportsTheProtocolErrorOverTcpAndTheConnectionsEndOverTheHub)
{
    // Four big-endian fields: version 2, type 101, tag 0 and payload length 0. Everything but the
    // version is well formed, so only the version can cause the error.
    const Bytes badHeader{0, 0, 0, 2, 0, 0, 0, 101, 0, 0, 0, 0, 0, 0, 0, 0};

    // TCP, against a plain listening socket.
    const int server = vell::loopback::listen(0, 1);
    ASSERT_GE(server, 0);
    auto tcp = std::make_shared<Recorder>();
    auto tcpChannel = WLChannel::channelWithDelegate(tcp);
    ErrorPtr error = foundation::makeError("unset", 0);
    // The kernel completes the connection through the listening socket's backlog, so the attempt
    // can succeed before the test accepts it on this same thread.
    tcpChannel->connectToPort(vell::loopback::localPort(server), INADDR_LOOPBACK,
                              [&](ErrorPtr e, std::shared_ptr<WLAddress>) { error = e; });
    ASSERT_FALSE(error);
    // The accepted socket is independent of the listening one, which can be closed right after.
    Peer desktop(::accept4(server, nullptr, nullptr, SOCK_CLOEXEC));
    ::close(server);
    desktop.write(badHeader);

    // The hub.
    FakeDaemon daemon;
    auto hub = std::make_shared<Recorder>();
    auto hubChannel = WLChannel::channelWithDelegate(hub);
    // Shares `error` with the TCP attempt. It is null by now, so the later check also shows that
    // the hub attempt did not fail.
    hubChannel->connectToPort(23471, WLUSBHub::create(), plist::Value(1), [&](ErrorPtr e) { error = e; });
    Peer device = daemon.accept();
    ASSERT_TRUE(device.readPacket());
    // The accepting reply has to come first: only after it are the following bytes read as a frame
    // header instead of a daemon packet.
    device.write(packetBytes(1, result(0)));
    device.write(badHeader);

    // Both channels run on the same main queue, so one wait covers both.
    ASSERT_TRUE(runUntil([&] { return tcp->ends.size() == 1 && hub->ends.size() == 1; }));
    EXPECT_FALSE(error);
    ASSERT_TRUE(tcp->ends[0]);
    EXPECT_EQ(tcp->ends[0]->domain, "WLProtocolError");
    EXPECT_FALSE(hub->ends[0]);
    EXPECT_TRUE(tcp->frames.empty() && hub->frames.empty());
}

// A daemon that answers "Connect" under a tag no request has, or sends a
// broadcast first, fails the attempt and has its connection closed; nothing
// of the attempt stays alive afterwards.
TEST(WLChannelConnect, OverTheHubAStrayAnswerFailsTheConnectAndLeavesNothingBehind)
{
    struct Case {
        const char* name;
        Bytes answer;
    } cases[] = {
        {"a reply under another tag", packetBytes(7, result(0))},
        {"a broadcast first", packetBytes(0, plist::Value::dictionary({{"MessageType", "Attached"}}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop, so each case has its own socket and path and starts with no
        // connection left from the case before.
        FakeDaemon daemon;
        auto recorder = std::make_shared<Recorder>();
        auto channel = WLChannel::channelWithDelegate(recorder);
        const std::weak_ptr<WLChannel> weak = channel;
        // The outer pointer is shared with the callback, so the callback refers to nothing on the
        // stack. The optional tells "not called yet" from "called with a null error".
        auto outcome = std::make_shared<std::optional<ErrorPtr>>();
        channel->connectToPort(23471, WLUSBHub::create(), plist::Value(5), [outcome](ErrorPtr e) { *outcome = e; });
        // Drops the test's only strong reference. From here the attempt in progress has to keep
        // the channel alive long enough to report the failure and the end.
        channel.reset();
        Peer device = daemon.accept();
        ASSERT_TRUE(device.readPacket());
        device.write(c.answer);
        ASSERT_TRUE(runUntil([&] { return outcome->has_value() && recorder->ends.size() == 1; }));
        ASSERT_TRUE(**outcome);
        EXPECT_EQ((**outcome)->domain, "WLUSBHubError");
        EXPECT_EQ((**outcome)->description, "Unexpected reply");
        EXPECT_FALSE(device.read(1, 2s)) << "the daemon connection is closed";
        // The last references may be released by blocks still on the main queue, so expiry is
        // waited for instead of being checked once.
        EXPECT_TRUE(runUntil([&] { return weak.expired(); })) << "a reference cycle survived";
    }
}
