/*
 * Runs channels against real loopback sockets and checks which delegate calls and errors come out.
 * A fixture opens a listener in SetUp, hands accepted channels to the tests, and in TearDown ends
 * them and checks the order of the recorded events. The tests write raw frames from plain client
 * sockets, run the main queue until an expected state is reached, and compare the recorded trace.
 * Queued work, such as accepts and ends, moves on only while the main queue runs, so a check made
 * before that sees the state straight after a call. Later tests work without the fixture: refused
 * sends, a delegate that cannot accept, value edge cases and assertions that abort.
 */
#include "USB/WLChannel.h"

#include "PeerLinkTestSupport.h"

#include <fcntl.h>
#include <sys/un.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace peerlink_test;
using foundation::ErrorPtr;
using ::testing::EndsWith;
using ::testing::MatchesRegex;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

// A starting value for errors that callbacks set. Success is reported as nullptr, so starting from
// nullptr would make a callback that never ran look like a success.
ErrorPtr unset()
{
    return foundation::makeError("unset", -1);
}

// A listener on a free loopback port with a recording delegate. Tear-down
// ends every connection and checks the order every test must keep: a
// channel's accept before its first call, and one end per channel, last.
template <class Delegate>
class ListeningWith : public ::testing::Test {
protected:
    // The callback has to run before listenOnPort returns: the assertion follows at once, with no
    // turn of the main queue, and the lambda refers to a local variable.
    void SetUp() override
    {
        listener = WLChannel::channelWithDelegate(delegate);
        port = freeLoopbackPort();
        ErrorPtr error = unset();
        listener->listenOnPort(port, kLoopback, [&](ErrorPtr e) { error = e; });
        ASSERT_EQ(error, nullptr);
    }

    // Client sockets are closed first, so that channels still waiting for a header see the end of
    // their stream. The expected count is one end for each accepted channel plus one for the
    // listener: after three accepts, four ends.
    void TearDown() override
    {
        for (int fd : clients)
            ::close(fd);
        listener->close();
        ASSERT_TRUE(runMainUntil([&] { return delegate->count(Event::End) == delegate->accepted.size() + 1; }));

        const auto& events = delegate->events;
        // Compares ownership instead of locked pointers, so two events still match after their
        // channel has been destroyed. Neither owner ordering before the other means that both
        // refer to the same object.
        const auto same = [](const std::weak_ptr<WLChannel>& a, const std::weak_ptr<WLChannel>& b) {
            return !a.owner_before(b) && !b.owner_before(a);
        };
        // Looks at each pair with event i before event j. An End at i forbids any later event on
        // that channel, a second End included; an Accept at j forbids any earlier event on the
        // channel it introduces.
        for (std::size_t i = 0; i < events.size(); ++i) {
            for (std::size_t j = i + 1; j < events.size(); ++j) {
                if (events[i].kind == Event::End) {
                    EXPECT_FALSE(same(events[j].channel, events[i].channel)) << "a call after the end";
                }
                if (events[j].kind == Event::Accept) {
                    EXPECT_FALSE(same(events[i].channel, events[j].newChannel)) << "a call before the accept";
                }
            }
        }
    }

    // Each descriptor stays in the list until TearDown closes it. Tests therefore use shutdown to
    // end a stream early; closing here as well could hit a number that has since been reused.
    int connectClient()
    {
        const int fd = connectLoopback(port);
        EXPECT_GE(fd, 0);
        clients.push_back(fd);
        return fd;
    }

    // Connects and waits for the listener to hand over the new channel.
    WLChannelPtr acceptClient(int* client)
    {
        // The count is taken before connecting, so a channel accepted earlier in the same test
        // cannot satisfy the wait.
        const std::size_t before = delegate->accepted.size();
        *client = connectClient();
        EXPECT_TRUE(runMainUntil([&] { return delegate->accepted.size() > before; }));
        // The delegate's list holds weak references, so the caller gets null if the accept never
        // came or the channel is already gone. Callers assert on the result before using it.
        return delegate->accepted.size() > before ? delegate->accepted.back().lock() : nullptr;
    }

    bool ended(const WLChannelPtr& channel)
    {
        return runMainUntil([&] { return delegate->endOf(channel) != nullptr; });
    }

    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    WLChannelPtr listener;
    std::uint16_t port = 0;
    std::vector<int> clients;
};

using Listening = ListeningWith<RecordingDelegate>;
using ListeningUnasked = ListeningWith<RecordingDelegateWithoutQuestion>;

// Covers the whole life of one connection: the accept and its address, descriptions by state, then
// a stream that mixes taken and refused frames.
TEST_F(Listening, AcceptedConnectionReadsFramesInOrder)
{
    int client = -1;
    WLChannelPtr channel = acceptClient(&client);
    ASSERT_TRUE(channel);

    const Event& accept = delegate->events.front();
    ASSERT_EQ(accept.kind, Event::Accept);
    EXPECT_TRUE(accept.on(listener));
    const std::string peer = "127.0.0.1:" + std::to_string(localPort(client));
    EXPECT_EQ(accept.address->name(), "127.0.0.1");
    EXPECT_EQ(accept.address->port(), localPort(client));
    EXPECT_EQ(accept.address->description(), peer);

    EXPECT_THAT(channel->description(), MatchesRegex("<WLChannel: 0x[0-9a-f]+ \\(connected\\)>"));
    channel->setUserInfo(accept.address);
    EXPECT_THAT(channel->description(), MatchesRegex("<WLChannel: 0x[0-9a-f]+ \\(connected\\) " + peer + ">"));
    EXPECT_THAT(listener->description(), EndsWith(" (listening)>"));
    EXPECT_THAT(WLChannel::create()->description(), EndsWith(" (closed)>"));
    EXPECT_TRUE(channel->isConnected());
    EXPECT_TRUE(listener->isListening());

    // No payload; a payload; a refused payload; a good frame after it; the end.
    delegate->accept = [](std::uint32_t type, std::uint32_t) { return type != 9; };
    // The 1000 refused bytes must be read past, or the header of frame 108 would be looked for in
    // the wrong place. The type 0 frame ends the channel, so frame 110 behind it must leave no
    // event.
    writeAll(client, concat({rawFrame(104, 1), rawFrame(107, 2, {1, 2, 3, 4, 5}), rawFrame(9, 3, Bytes(1000, 9)),
                             rawFrame(108, 4, {'j'}), rawFrame(0, 0), rawFrame(110, 5)}));
    ASSERT_TRUE(ended(channel));
    // In the trace, S is the question whether to accept a frame, R a received frame and E the end,
    // each frame shown as type/tag:size. Frame 9 has an S but no R because the delegate refused
    // it. The accept belongs to the listener and is not in this trace, but it is events[0], which
    // makes events[4] the R of frame 107.
    EXPECT_EQ(delegate->trace(channel), "S104/1:0 R104/1:nil S107/2:5 R107/2:5 S9/3:1000 S108/4:1 R108/4:1 E");
    EXPECT_EQ(delegate->events[4].payload, Bytes({1, 2, 3, 4, 5}));
    EXPECT_THAT(delegate->events[4].payloadDescription, MatchesRegex("<WLData: 0x[0-9a-f]+ \\(5 bytes\\)>"));
    EXPECT_FALSE(channel->isConnected());
    EXPECT_TRUE(peerClosed(client));
}

TEST_F(ListeningUnasked, EveryFrameIsTakenWithoutTheQuestion)
{
    int client = -1;
    WLChannelPtr channel = acceptClient(&client);
    ASSERT_TRUE(channel);
    // Type 9 is used again because the other delegate refuses it. Here there is nobody to ask, so
    // it arrives like any other frame and the trace has no S.
    writeAll(client, concat({rawFrame(9, 3, Bytes(1000, 9)), rawFrame(104, 1)}));
    ::shutdown(client, SHUT_WR);
    ASSERT_TRUE(ended(channel));
    EXPECT_EQ(delegate->trace(channel), "R9/3:1000 R104/1:nil E");
}

TEST_F(Listening, HowAStreamEnds)
{
    // With peerCloses false, the client keeps its side open and the channel must end by itself.
    // With true, the end of the stream is the trigger, and where it falls decides the result:
    // between frames it is clean, but after 10 of 16 header bytes or 10 of 50 payload bytes it is
    // a protocol error. In the payload case the question was already asked, hence an S without an
    // R.
    struct Case {
        const char* name;
        Bytes bytes;
        bool peerCloses;
        std::string trace;
    } cases[] = {
        {"version 2", rawFrame(104, 1, {}, 2), false, "E(WLProtocolError 0)"},
        {"type 0 with a payload size", concat({rawFrame(0, 0, {}, 1, 100), Bytes(100, 1)}), false, "E"},
        {"end inside a payload", concat({rawFrame(107, 1, {}, 1, 50), Bytes(10, 1)}), true,
         "S107/1:50 E(WLProtocolError 0)"},
        {"end inside a header", Bytes(10, 0), true, "E(WLProtocolError 0)"},
        {"end between frames", rawFrame(102, 3), true, "S102/3:0 R102/3:nil E"},
    };
    for (const auto& c : cases) {
        int client = -1;
        WLChannelPtr channel = acceptClient(&client);
        ASSERT_TRUE(channel) << c.name;
        writeAll(client, c.bytes);
        if (c.peerCloses)
            ::shutdown(client, SHUT_WR);
        ASSERT_TRUE(ended(channel)) << c.name;
        EXPECT_EQ(delegate->trace(channel), c.trace) << c.name;
        EXPECT_TRUE(peerClosed(client)) << c.name;
    }
}

TEST_F(Listening, ThreeConnectionsPendingAtOneEventAreAcceptedInIt)
{
    // A block queued from the first accept runs after the event that made it.
    std::size_t acceptedInFirstEvent = 0;
    delegate->onAccept = [&](const WLChannelPtr&) {
        if (delegate->accepted.size() == 1)
            dispatch::mainQueue()->async([&] { acceptedInFirstEvent = delegate->accepted.size(); });
    };
    // The kernel completes these connections while the main queue stands still, so all three are
    // waiting when the listener gets its first event.
    connectClient();
    connectClient();
    connectClient();
    ASSERT_TRUE(runMainUntil([&] { return acceptedInFirstEvent != 0; }));
    EXPECT_EQ(acceptedInFirstEvent, 3u);
}

TEST_F(Listening, FailedAcceptIsReportedOnStandardErrorAndListeningGoesOn)
{
    // (Running out of descriptors would be the real cause, but starves the
    // sanitizers too; a descriptor that is no socket fails the same way.)
    const int notASocket = ::open("/dev/null", O_RDONLY);
    ::testing::internal::CaptureStderr();
    // Calls the accept step directly with a descriptor that accept() rejects with ENOTSOCK, so the
    // message can be compared exactly without waiting for an event.
    const bool accepted = listener->acceptIncomingConnection(notASocket);
    const std::string written = ::testing::internal::GetCapturedStderr();
    ::close(notASocket);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(written, std::string("accept(): ") + std::strerror(ENOTSOCK) + "\n");

    int client = -1;
    EXPECT_TRUE(acceptClient(&client));
}

TEST_F(Listening, ClosedListenerLeavesItsConnectionOpen)
{
    int client = -1;
    WLChannelPtr channel = acceptClient(&client);
    ASSERT_TRUE(channel);

    listener->close();
    ASSERT_TRUE(ended(listener));
    EXPECT_EQ(delegate->endOf(listener)->error, nullptr);
    // Closing a listener does not put it back to the closed state, unlike a connected channel.
    // That is why the same object cannot listen again and gets EPERM below.
    EXPECT_THAT(listener->description(), EndsWith(" (listening)>"));
    ErrorPtr again = unset();
    listener->listenOnPort(port, kLoopback, [&](ErrorPtr e) { again = e; });
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->code, EPERM);

    // The connection still reads, and answers from inside the delegate call.
    delegate->onReceive = [](const WLChannelPtr& ch, std::uint32_t type, std::uint32_t tag) {
        if (type == 102)
            ch->sendFrameOfType(103, tag, nullptr, nullptr);
    };
    writeAll(client, rawFrame(102, 7));
    std::uint8_t answer[16];
    // Peeking leaves the bytes in the socket for the read below. The main queue has to run here,
    // since the answer is sent from a delegate call made on it.
    ASSERT_TRUE(runMainUntil([&] { return ::recv(client, answer, 16, MSG_PEEK | MSG_DONTWAIT) == 16; }));
    // Fields are 32 bits, most significant byte first: 0x67 is 6 * 16 + 7 = 103.
    EXPECT_EQ(readUpTo(client, 16), Bytes({0x00, 0x00, 0x00, 0x01,     // version 1
                                           0x00, 0x00, 0x00, 0x67,     // type 103
                                           0x00, 0x00, 0x00, 0x07,     // the ping's tag
                                           0x00, 0x00, 0x00, 0x00}));  // no payload
    // No E at the end: the connection has outlived its listener.
    EXPECT_EQ(delegate->trace(channel), "S102/7:0 R102/7:nil");
}

TEST_F(Listening, CancelLetsAnIssuedWriteFinish)
{
    int client = -1;
    WLChannelPtr channel = acceptClient(&client);
    ASSERT_TRUE(channel);

    // 8 MiB is meant to be too much to leave in one go, so that cancel meets a write still under
    // way. The pattern repeats every 251 bytes, which does not divide a power of two, so a lost or
    // repeated block of such a size would show up.
    Bytes payload(8 << 20);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i % 251);
    ErrorPtr written = unset();
    channel->sendFrameOfType(107, 1, dispatch::Data::copy(payload.data(), payload.size()),
                             [&](ErrorPtr e) { written = e; });
    channel->cancel();
    EXPECT_FALSE(channel->isConnected());

    const Bytes expected = rawFrame(107, 1, payload);
    EXPECT_TRUE(readUpTo(client, expected.size()) == expected);
    // The header read pending since the accept is let finish too: end it.
    ::shutdown(client, SHUT_WR);
    ASSERT_TRUE(ended(channel));
    EXPECT_TRUE(peerClosed(client));
    // The write's callback may still be queued when the end is reported, so it is waited for, not
    // checked at once.
    EXPECT_TRUE(runMainUntil([&] { return written == nullptr; }));
    EXPECT_EQ(delegate->endOf(channel)->error, nullptr);
}

TEST_F(Listening, EndingByTheOwner)
{
    // close: the state is none at once, the end comes later, once.
    int client = -1;
    WLChannelPtr closed = acceptClient(&client);
    ASSERT_TRUE(closed);
    closed->close();
    EXPECT_FALSE(closed->isConnected());
    EXPECT_THAT(closed->description(), EndsWith(" (closed)>"));
    // The main queue has not run since close, so an end seen here would have been delivered from
    // inside the call.
    EXPECT_EQ(delegate->endOf(closed), nullptr);
    ASSERT_TRUE(ended(closed));
    EXPECT_TRUE(peerClosed(client));
    // Both calls must be harmless on a channel that has already ended; TearDown would catch a
    // second end as a call after the end.
    closed->close();
    closed->cancel();

    // cancel while a header read is pending: the frame already on its way is
    // refused without asking the delegate.
    WLChannelPtr cancelled = acceptClient(&client);
    ASSERT_TRUE(cancelled);
    // Both frames are sent before the main queue runs again, so the pending read completes only
    // after cancel. The client stays open, which shows that the channel ends on that read without
    // waiting for the peer to leave.
    writeAll(client, concat({rawFrame(104, 1), rawFrame(104, 2, Bytes(10, 2))}));
    cancelled->cancel();
    ASSERT_TRUE(ended(cancelled));
    EXPECT_EQ(delegate->count(Event::ShouldAccept, cancelled), 0u);
    EXPECT_EQ(delegate->count(Event::Receive, cancelled), 0u);
}

TEST_F(Listening, ListenRefusals)
{
    // A busy port: the address-in-use error, and the channel stays new.
    auto other = WLChannel::channelWithDelegate(delegate);
    ErrorPtr busy = unset();
    other->listenOnPort(port, kLoopback, [&](ErrorPtr e) { busy = e; });
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->domain, foundation::kPOSIXErrorDomain);
    EXPECT_EQ(busy->code, EADDRINUSE);
    EXPECT_THAT(other->description(), EndsWith(" (closed)>"));

    // A second listen on a listening channel.
    ErrorPtr second = unset();
    listener->listenOnPort(freeLoopbackPort(), kLoopback, [&](ErrorPtr e) { second = e; });
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->domain, foundation::kPOSIXErrorDomain);
    EXPECT_EQ(second->code, EPERM);
    // A refusal with no callback to report to must simply return.
    listener->listenOnPort(freeLoopbackPort(), kLoopback, nullptr);

    // A listener sends nothing: refused before the send returns.
    ErrorPtr sent = unset();
    listener->sendFrameOfType(104, 0, nullptr, [&](ErrorPtr e) { sent = e; });
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->code, EPERM);

    ErrorPtr notListening = unset();
    // The state is checked first, so the null stream does not matter. This call reports through
    // its return value and the out parameter instead of a callback.
    EXPECT_FALSE(listener->startReadingFromConnectedChannel(nullptr, &notListening));
    ASSERT_NE(notListening, nullptr);
    EXPECT_EQ(notListening->code, EPERM);
}

TEST(WLChannelSend, RefusedAtOnceUnlessConnected)
{
    auto delegate = std::make_shared<MinimalDelegate>();
    auto fresh = WLChannel::channelWithDelegate(delegate);
    ErrorPtr error = unset();
    fresh->sendFrameOfType(104, 0, nullptr, [&](ErrorPtr e) { error = e; });
    ASSERT_NE(error, nullptr);  // called before the send returned
    EXPECT_EQ(error->domain, foundation::kPOSIXErrorDomain);
    EXPECT_EQ(error->code, EPERM);
    fresh->sendFrameOfType(104, 0, nullptr, nullptr);
}

TEST(WLChannelAccept, DelegateWithoutAcceptClosesEveryConnection)
{
    auto delegate = std::make_shared<MinimalDelegate>();
    auto listener = WLChannel::channelWithDelegate(delegate);
    const std::uint16_t port = freeLoopbackPort();
    listener->listenOnPort(port, kLoopback, nullptr);
    ASSERT_TRUE(listener->isListening());

    const int client = connectLoopback(port);
    ASSERT_GE(client, 0);
    // The frame is sent before the main queue first runs, so it is already waiting when the
    // connection is accepted. It must still not reach the delegate.
    writeAll(client, rawFrame(104, 0));
    std::uint8_t byte;
    // A result of 0 is the end of the stream; while the connection is open and silent, the
    // non-blocking call gives -1 and the wait goes on.
    EXPECT_TRUE(runMainUntil([&] { return ::recv(client, &byte, 1, MSG_DONTWAIT) == 0; }));
    EXPECT_EQ(delegate->received, 0);
    ::close(client);
    listener->close();
}

TEST(WLAddressAndData, EdgeValues)
{
    // With length 0 and no address family there is neither name nor port, and the description is a
    // bare placeholder without ":0".
    sockaddr_storage zeroed{};
    auto nothing = WLAddress::create(reinterpret_cast<const sockaddr*>(&zeroed), 0);
    EXPECT_EQ(nothing->name(), std::nullopt);
    EXPECT_EQ(nothing->port(), 0);
    EXPECT_EQ(nothing->description(), "(?)");

    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(23471);
    six.sin6_addr = in6addr_loopback;
    auto loopback6 = WLAddress::create(reinterpret_cast<const sockaddr*>(&six), sizeof six);
    // The port follows the address without brackets, so an IPv6 description cannot be split at its
    // first colon.
    EXPECT_EQ(loopback6->description(), "::1:23471");

    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_EQ(WLAddress::create(reinterpret_cast<const sockaddr*>(&local), sizeof local)->name(), std::nullopt);

    const std::uint8_t bytes[3] = {1, 2, 3};
    auto payload = WLData::create(dispatch::Data::copy(bytes, 3), bytes, 3);
    EXPECT_THAT(payload->description(), MatchesRegex("<WLData: 0x[0-9a-f]+ \\(3 bytes\\)>"));
}

TEST(WLChannelProgrammingErrors, StopTheProgram)
{
    // This style starts the test program afresh for each death check instead of only forking,
    // which matters because a forked child would not have the parent's other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Streams and sources are made inside the failing call, so they exist only in the child
    // process that dies and leave nothing open in this one.
    const auto stream = [] {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        return dispatch::IOChannel::createStream(fds[0], dispatch::mainQueue(), nullptr);
    };
    const auto source = [] {
        return dispatch::Source::createRead(::socket(AF_INET, SOCK_STREAM, 0), dispatch::mainQueue());
    };
    // The message is a regular expression matched against the child's standard error, hence the
    // escaped parentheses in the last case.
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"null address", [] { WLAddress::create(nullptr, 0); }, "sockaddr != nullptr"},
        {"stream on a listening channel",
         [&] {
             auto channel = WLChannel::create();
             channel->setConnState(kConnStateListening);
             channel->setDispatchChannel(stream());
         },
         "Assertion failed"},
        {"source on a connected channel",
         [&] {
             auto channel = WLChannel::create();
             channel->setConnState(kConnStateConnected);
             channel->setDispatchSource(source());
         },
         "Assertion failed"},
        {"listen on a channel that holds a source",
         [&] {
             auto channel = WLChannel::create();
             // A new channel takes a source without complaint, so the abort has to come from
             // listenOnPort; the expected text names its condition to tell the two apart.
             channel->setDispatchSource(source());
             channel->listenOnPort(freeLoopbackPort(), kLoopback, nullptr);
         },
         "dispatchObj_source_ == nullptr"},
        {"connect without a protocol",
         [] { WLChannel::create(nullptr)->connectToPort(1, kLoopback, nullptr); }, "protocol\\(\\) != nullptr"},
    };
    for (const auto& c : cases)
        EXPECT_DEATH(c.call(), c.message) << c.name;
}

} // namespace
