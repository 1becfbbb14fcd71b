/*
 * Exercises the client side of a usbmux connection against a fake daemon: packet layout, matching
 * of replies by tag, broadcasts, error mapping, opening and shutdown. The test plays the daemon
 * through a Peer, reading requests and writing raw packets, then pumps the main queue, where the
 * channel delivers its callbacks, until a flag changes. Tags count up from 1 on a new channel, so
 * the tests write the tag they expect straight into their replies. Checks that stop the program,
 * or depend on state read once per process, run in a child process.
 */
#include "USB/WLUSBChannel.h"

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Bundle.h"
#include "tests/USB/usbmux_fake_daemon.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>

using namespace usbmux_test;
using foundation::ErrorPtr;

namespace {

// Callers assert on the result, so a callback that never comes fails the test after the timeout
// instead of hanging it.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s)
{
    return dispatch::runMainUntil(done, timeout);
}

// Records the answer to one request. The callback points back at this object, so it must neither
// move nor go away while the request is waiting.
struct Reply {
    bool called = false;
    ErrorPtr error;
    WLUSBChannel::Dictionary dict;
    WLUSBChannel::ResponseCallback callback()
    {
        return [this](ErrorPtr e, const WLUSBChannel::Dictionary& d) {
            // A request is answered at most once, either by its reply or by the end of the
            // connection; a second call fails the test here.
            EXPECT_FALSE(called) << "reply delivered twice";
            called = true;
            error = e;
            dict = d;
        };
    }
};

plist::Value request(const char* type) { return WLUSBChannel::packetDictionaryWithPacketType(type, nullptr); }
// The daemon's usual answer; number 0 means success, and other numbers become errors.
plist::Value result(int number) { return plist::Value::dictionary({{"MessageType", "Result"}, {"Number", number}}); }

// A client connection to a fake daemon, opened on the main queue. The end
// handler may outlive the test, so what it records is shared.
struct Connected {
    struct End {
        bool ended = false;
        ErrorPtr error;
    };
    FakeDaemon daemon;
    std::shared_ptr<WLUSBChannel> channel = WLUSBChannel::create();
    std::shared_ptr<End> end = std::make_shared<End>();
    Peer peer;

    explicit Connected(bool unixPrefix = false) : daemon(unixPrefix)
    {
        ErrorPtr error;
        // The handler captures a copy of the shared pointer, not this object, so it can still run
        // after the test has returned.
        EXPECT_TRUE(channel->openOnQueue(dispatch::mainQueue(), &error, [end = end](ErrorPtr e) {
            end->ended = true;
            end->error = e;
        }));
        EXPECT_FALSE(error);
        // Accepting comes after opening, because there is no connection to pick up before that.
        peer = daemon.accept();
        EXPECT_TRUE(peer.valid());
    }
    // Ends the connection while the test's own callbacks can still be called.
    void finish()
    {
        // Stopping only starts the shutdown; the end handler follows on the main queue. Pumping
        // until then lets late callbacks run while the locals they refer to still exist.
        channel->stop();
        EXPECT_TRUE(runUntil([&] { return end->ended; }));
    }
};

} // namespace

TEST(WLUSBChannel, RequestsAreXmlPacketsTaggedFromOneAndRepliesFindTheirRequest)
{
    Connected c(/*unixPrefix=*/true);
    EXPECT_TRUE(c.channel->valid());
    EXPECT_GE(c.channel->fileDescriptor(), 0);

    Reply first, second;
    c.channel->sendRequest(request("Listen"), first.callback());
    c.channel->sendRequest(request("ReadBUID"), second.callback());

    for (std::uint32_t tag : {1u, 2u}) {
        auto packet = c.peer.readPacket();
        ASSERT_TRUE(packet);
        // The size field counts the 16-byte header too: a payload of 100 bytes gives 116.
        EXPECT_EQ(packet->size, 16 + packet->payload.size());
        EXPECT_EQ(packet->protocol, 1u);
        EXPECT_EQ(packet->type, 8u);
        EXPECT_EQ(packet->tag, tag);
        const std::string text(packet->payload.begin(), packet->payload.end());
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with check.
        EXPECT_EQ(text.rfind("<?xml", 0), 0u) << "requests go out as XML property lists";
        ASSERT_TRUE(packet->dict());
        EXPECT_EQ(packet->dict()->find("MessageType")->asString(), tag == 1 ? "Listen" : "ReadBUID");
    }

    // Out of order; without listen mode the two requests scheduled one read,
    // so the second reply waits for another one.
    c.peer.write(packetBytes(2, result(0)));
    c.peer.write(packetBytes(1, result(3)));
    // The single read takes the first packet on the wire, which carries tag 2. It must go to the
    // second request although the first has waited longer, so matching is by tag and not by order.
    ASSERT_TRUE(runUntil([&] { return second.called; }));
    EXPECT_FALSE(first.called);
    EXPECT_FALSE(second.error);
    EXPECT_EQ(second.dict->find("Number")->asInt64(), 0);

    // Asks for one more read, which picks up the packet with tag 1 that has been waiting in the
    // socket.
    c.channel->setNeedsReadingPacket();
    ASSERT_TRUE(runUntil([&] { return first.called; }));
    EXPECT_FALSE(first.error);
    EXPECT_EQ(first.dict->find("Number")->asInt64(), 3);
    EXPECT_EQ(c.channel->nextPacketTag(), 3u);
}

TEST(WLUSBChannel, ListenModeReadsOnPassingBroadcastsAndDroppingStrayReplies)
{
    Connected c;
    std::vector<WLUSBChannel::Dictionary> broadcasts;
    bool listening = false;
    // Starts as an error, so that finding none later shows the handler has really stored a null.
    ErrorPtr listenError = foundation::makeError("unset", 0);
    c.channel->listenWithBroadcastHandler([&](const WLUSBChannel::Dictionary& d) { broadcasts.push_back(d); },
                                          [&](ErrorPtr e) {
                                              listening = true;
                                              listenError = e;
                                          });
    auto listen = c.peer.readPacket();
    ASSERT_TRUE(listen);
    EXPECT_EQ(listen->tag, 1u);
    EXPECT_EQ(listen->dict()->find("MessageType")->asString(), "Listen");

    const auto attached = plist::Value::dictionary({{"MessageType", "Attached"}, {"DeviceID", 7}});
    // Tag 0 marks a broadcast. It goes to the broadcast handler and must not be taken for the
    // answer to the request with tag 1.
    c.peer.write(packetBytes(0, attached));       // before the reply: the request keeps waiting
    c.peer.write(packetBytes(9, result(0)));      // no request has tag 9
    c.peer.write(packetBytes(1, result(0)));
    c.peer.write(packetBytes(0, Bytes{}));        // empty broadcast
    // Two broadcasts are expected from four packets: the attached device and the empty one. The
    // stray reply with tag 9 is dropped without ending the reading, or the packets behind it would
    // never arrive.
    ASSERT_TRUE(runUntil([&] { return listening && broadcasts.size() == 2; }));
    EXPECT_FALSE(listenError);
    EXPECT_EQ(broadcasts[0], attached);
    // A broadcast without payload is still delivered, with no dictionary, so handlers have to
    // check before they look inside.
    EXPECT_FALSE(broadcasts[1]);
    // The handlers refer to this test's locals and listen mode keeps on reading, so the connection
    // is ended before they go out of scope.
    c.finish();
}

TEST(WLUSBChannel, ResultNumbersBecomeErrors)
{
    // Mapping a reply needs no connection, so the channel is never opened.
    auto channel = WLUSBChannel::create();
    struct Case {
        std::optional<plist::Value> number;  // nullopt: no "Number" key
        // A value of -1 can stand for success because error codes come out unsigned: the number -1
        // is reported as 4294967295.
        std::int64_t code;                   // -1: success
        const char* description;
    };
    const Case cases[] = {
        {plist::Value(0), -1, ""},
        {plist::Value(1), 1, "illegal command"},
        {plist::Value(2), 2, "unknown device"},
        {plist::Value(3), 3, "connection refused"},
        {plist::Value(4), 4, "Unspecified error"},
        {plist::Value(5), 5, "Unspecified error"},
        {plist::Value(6), 6, "invalid version"},
        {plist::Value(-1), 4294967295, "Unspecified error"},
        {plist::Value(std::int64_t(4294967296)), -1, ""},  // only the low 32 bits count
        {std::nullopt, 0, nullptr},
    };
    // Only the low 32 bits decide: 4294967296 is 2^32, whose low half is 0, so it counts as
    // success. A reply without a number is a failure with code 0, not a success.
    for (const auto& c : cases) {
        plist::Value reply = plist::Value::dictionary({{"MessageType", "Result"}});
        if (c.number)
            reply.set("Number", *c.number);
        ErrorPtr error;
        const bool ok = channel->errorFromPlistResponse(reply, &error);
        if (c.code < 0) {
            EXPECT_TRUE(ok);
            EXPECT_FALSE(error);
            continue;
        }
        EXPECT_FALSE(ok);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, "WLUSBHubError");
        EXPECT_EQ(error->code, c.code);
        if (c.description) {
            EXPECT_EQ(error->description, c.description);
        }
    }

    ErrorPtr error;
    // No dictionary at all is treated like one without a number: a failure with code 0.
    EXPECT_FALSE(channel->errorFromPlistResponse(std::nullopt, &error));
    EXPECT_EQ(error->code, 0);
    // An error that came with the reply stays, and none is put in its place.
    error = foundation::posixError(EIO);
    // On its own, number 2 would return false. Here the result is true with an error set, so the
    // return value alone does not tell a caller that the request succeeded.
    EXPECT_TRUE(channel->errorFromPlistResponse(result(2), &error));
    EXPECT_EQ(error->domain, foundation::kPOSIXErrorDomain);
    EXPECT_EQ(error->code, EIO);
}

TEST(WLUSBChannel, PacketTypeWinsOverThePayloadsMessageType)
{
    const auto payload = plist::Value::dictionary({{"MessageType", "Mine"}, {"DeviceID", 3}});
    // The remaining keys of the payload are carried over; only MessageType is replaced.
    const auto dict = WLUSBChannel::packetDictionaryWithPacketType("Connect", &payload);
    EXPECT_EQ(dict.find("MessageType")->asString(), "Connect");
    EXPECT_EQ(dict.find("DeviceID")->asInt64(), 3);
}

// Packets that arrive whole but wrong reach their request with an error, and
// the connection goes on.
TEST(WLUSBChannel, MalformedRepliesReachTheirRequestWithAnError)
{
    Connected c;
    struct Case {
        // The loop sends one request per case over a single connection, so the tags here must run
        // 1, 2, 3 and so on in the order of the cases. A case put in the middle shifts all those
        // after it.
        Bytes packet;  // answers tag `tag`
        const char* domain;
        std::int64_t code;
        const char* description;
        bool hasDict;
    };
    // Four bytes that are no property list in a packet whose header is right, so the error comes
    // from parsing. The first two cases are the reverse: a readable payload behind a wrong header
    // field.
    const Bytes notAPlist{'n', 'o', 'p', 'e'};
    const Case cases[] = {
        {packetBytes(1, *plist::writeBinary(result(0)), /*protocol=*/0), "WLUSBHubError", 0,
         "Unexpected package protocol", false},
        {packetBytes(2, *plist::writeXML(result(0)), 1, /*type=*/7), "WLUSBHubError", 0, "Unexpected package type",
         false},
        {packetBytes(3, notAPlist), "NSCocoaErrorDomain", 3840, nullptr, false},
        {packetBytes(4, Bytes{}), nullptr, 0, nullptr, false},  // empty payload: neither error nor dictionary
        {packetBytes(5, *plist::writeXML(result(0))), nullptr, 0, nullptr, true},
    };
    for (const auto& k : cases) {
        Reply reply;
        c.channel->sendRequest(request("Listen"), reply.callback());
        ASSERT_TRUE(c.peer.readPacket());
        c.peer.write(k.packet);
        // The reply lives only for this round of the loop, so it has to be answered before the
        // next one begins.
        ASSERT_TRUE(runUntil([&] { return reply.called; }));
        EXPECT_EQ(reply.dict.has_value(), k.hasDict);
        // No domain means that no error is expected. The empty payload also has no dictionary, so
        // a callback can receive neither of the two.
        if (!k.domain) {
            EXPECT_FALSE(reply.error);
            continue;
        }
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->domain, k.domain);
        EXPECT_EQ(reply.error->code, k.code);
        if (k.description) {
            EXPECT_EQ(reply.error->description, k.description);
        }
    }
    // None of the bad packets may have ended the connection; the last case, a good reply, has
    // already shown that it still works.
    EXPECT_FALSE(c.end->ended);
}

// A daemon that hangs up, or sends a size that describes no packet, ends the
// connection: the waiting request hears of it once, and so does the end handler.
TEST(WLUSBChannel, BrokenStreamFailsTheWaitingRequestAndEndsTheConnection)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::int64_t code;  // POSIX code, or 0 for "Unexpected package size"
    };
    // The cut cases take the start of this packet: 2 bytes are half of the 4-byte size field, and
    // 20 are the 16-byte header plus 4 bytes of payload.
    const Bytes whole = packetBytes(1, result(0));
    const Case cases[] = {
        {"inside the size field", Bytes(whole.begin(), whole.begin() + 2), ECONNRESET},
        {"inside the packet", Bytes(whole.begin(), whole.begin() + 20), ECONNRESET},
        {"size below 16", Bytes{8, 0, 0, 0, 1, 0, 0, 0}, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case ends its connection, so each needs a new one, on which the request has tag 1
        // again.
        Connected c;
        Reply reply;
        c.channel->sendRequest(request("Listen"), reply.callback());
        ASSERT_TRUE(c.peer.readPacket());
        c.peer.write(k.bytes);
        // Only the cut packets need the daemon to hang up. The bad size, 8 in little-endian order,
        // has to end the connection while the peer is still open.
        if (k.code)
            c.peer.close();
        ASSERT_TRUE(runUntil([&] { return reply.called && c.end->ended; }));
        ASSERT_TRUE(reply.error);
        EXPECT_FALSE(reply.dict);
        if (k.code) {
            EXPECT_EQ(reply.error->domain, foundation::kPOSIXErrorDomain);
            EXPECT_EQ(reply.error->code, k.code);
        } else {
            EXPECT_EQ(reply.error->domain, "WLUSBHubError");
            EXPECT_EQ(reply.error->description, "Unexpected package size");
        }
        // The cause goes to the waiting request alone; the end handler is told of the end without
        // an error.
        EXPECT_FALSE(c.end->error);
    }
}

TEST(WLUSBChannel, OpeningWithoutADaemonFails)
{
    FakeDaemon daemon;
    ::setenv("USBMUXD_SOCKET_ADDRESS", (daemon.path() + ".missing").c_str(), 1);
    auto channel = WLUSBChannel::create();
    bool ended = false;
    ErrorPtr error;
    // A failed open reports through its return value and the error only. The end handler is not
    // called, since no connection ever began.
    EXPECT_FALSE(channel->openOnQueue(dispatch::mainQueue(), &error, [&](ErrorPtr) { ended = true; }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, foundation::kPOSIXErrorDomain);
    EXPECT_EQ(error->code, ENOENT);
    EXPECT_FALSE(channel->valid());
    EXPECT_FALSE(ended);
}

TEST(WLUSBChannel, StopEndsTheConnectionAndKeepsItValid)
{
    Connected c;
    c.channel->stop();
    ASSERT_TRUE(runUntil([&] { return c.end->ended; }));
    // An end that the client asked for carries no error.
    EXPECT_FALSE(c.end->error);
    // Being valid says that the channel was opened, not that it is still connected; after a stop
    // only the end handler tells the difference.
    EXPECT_TRUE(c.channel->valid());
    EXPECT_FALSE(c.peer.read(1, 1s)) << "the daemon sees the socket closed";
}

namespace {

// Builds a request with a bundle whose Info.plist is `info`; exits 0 when it
// holds exactly `expected`. Runs in a process of its own, since the program's
// name and version are read once per process.
[[noreturn]] void expectRequestWithBundle(const plist::Value& info, const plist::Value& expected)
{
    // The call below writes the chosen name over the X characters, so this has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/usbmux-bundle-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const auto bytes = *plist::writeXML(info);
    FILE* file = std::fopen((dir + "/Info.plist").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    // Must come before the first request is built: the name and version are read then and kept for
    // the rest of the process.
    foundation::Bundle::setMainBundlePath(dir);
    const auto request = WLUSBChannel::packetDictionaryWithPacketType("Listen", nullptr);
    ::unlink((dir + "/Info.plist").c_str());
    ::rmdir(dir.c_str());
    if (request == expected)
        std::exit(0);
    // Shows the request that was built instead, as the exit code alone would not tell what
    // differs.
    const auto text = *plist::writeXML(request);
    std::fprintf(stderr, "request: %.*s\n", int(text.size()), reinterpret_cast<const char*>(text.data()));
    std::exit(1);
}

} // namespace

TEST(WLUSBChannel, RequestsCarryTheBundlesNameAndVersionWhenKnown)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using D = plist::Value;
    struct Case {
        D info, expected;
    };
    // A version that is a number is sent as text: 42 becomes "42". A name without a version is
    // sent alone, but a version without a name is left out as well.
    const Case cases[] = {
        {D::dictionary({{"CFBundleName", "Vell Display"}, {"CFBundleVersion", "1.0.7"}}),
         D::dictionary({{"MessageType", "Listen"}, {"ProgName", "Vell Display"}, {"ClientVersionString", "1.0.7"}})},
        {D::dictionary({{"CFBundleName", "Vell Display"}, {"CFBundleVersion", 42}}),
         D::dictionary({{"MessageType", "Listen"}, {"ProgName", "Vell Display"}, {"ClientVersionString", "42"}})},
        {D::dictionary({{"CFBundleName", "Vell Display"}}),
         D::dictionary({{"MessageType", "Listen"}, {"ProgName", "Vell Display"}})},
        {D::dictionary({{"CFBundleVersion", "1.0.7"}}), D::dictionary({{"MessageType", "Listen"}})},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(expectRequestWithBundle(c.info, c.expected), ::testing::ExitedWithCode(0), "");
}

TEST(WLUSBChannel, BrokenPreconditionsStopTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the threadsafe style the child runs this test again from its start, so it gets a daemon
    // of its own to connect to.
    FakeDaemon daemon;
    // Gives a channel that is really connected. If opening fails, the abort prints none of the
    // expected messages, so it is not mistaken for the check under test.
    const auto opened = [] {
        auto channel = WLUSBChannel::create();
        ErrorPtr error;
        if (!channel->openOnQueue(dispatch::mainQueue(), &error, nullptr))
            std::abort();
        return channel;
    };
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"no queue", [] { WLUSBChannel::create()->openOnQueue(nullptr, nullptr, nullptr); }, "queue != nullptr"},
        {"opened twice", [&] { opened()->openOnQueue(dispatch::mainQueue(), nullptr, nullptr); }, "!channel_"},
        {"a second outstanding packet read",
         [&] {
             // Both reads are scheduled without pumping the queue in between, so the first is
             // still outstanding when the second is asked for.
             auto channel = opened();
             channel->scheduleReadPacketWithBroadcastHandler(nullptr);
             channel->scheduleReadPacketWithBroadcastHandler(nullptr);
         },
         "!isReadingPackets_"},
    };
    for (const auto& c : cases)
        EXPECT_DEATH(c.call(), c.message) << c.name;
}
