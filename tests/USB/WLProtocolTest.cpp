/*
 * Checks how the protocol encodes frames, hands out tags, shares instances per queue, reads and
 * writes frames on a stream, and converts payloads. The stream tests run over a socket pair: the
 * test handles raw bytes at the peer end while the protocol works on a channel bound to the main
 * queue. Results come back through callbacks on that queue, so a stream test starts an operation,
 * pumps with runMainUntil until a flag or count changes, and then looks at what was recorded.
 * Callbacks capture test locals by reference, so an operation has to finish before those locals go
 * out of scope.
 */
#include "USB/WLProtocol.h"

#include "PeerLinkTestSupport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

using namespace peerlink_test;
using dispatch::Data;
using dispatch::DataPtr;
using dispatch::IOChannel;
using dispatch::IOChannelPtr;
using foundation::ErrorPtr;

namespace {

// Repeated calls give the same object, so tests that use it also share its state; the tag test
// makes an instance of its own to start from a known counter.
std::shared_ptr<WLProtocol> mainProtocol()
{
    return WLProtocol::sharedProtocolForQueue(dispatch::mainQueue());
}

// Copies the bytes, so a temporary such as bytesData({'x'}) may be gone before an asynchronous
// write is finished.
DataPtr bytesData(const Bytes& bytes)
{
    return Data::copy(bytes.data(), bytes.size());
}

// One end of a socket pair as a stream on the main queue; the other end is the peer.
class ProtocolStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peer = fds[1];
        // The channel's cleanup handler is the one place that closes this end; the fixture itself
        // closes only the peer end.
        const int fd = fds[0];
        // The handler takes its own reference to the flag instead of capturing the fixture, so
        // setting it is valid whenever the cleanup runs.
        auto cleaned = cleanedUp;
        stream = IOChannel::createStream(fd, dispatch::mainQueue(), [fd, cleaned](int) {
            ::close(fd);
            *cleaned = true;
        });
    }
    void TearDown() override
    {
        // Closing the channel only starts the shutdown; the queue must be pumped until the cleanup
        // handler has closed the descriptor, or the handler would be left over for a later test.
        stream->close(IOChannel::CloseMode::Stop);
        EXPECT_TRUE(runMainUntil([&] { return *cleanedUp; }));
        closePeer();
    }
    // Can be called twice: a test may hang up early and TearDown calls it again. Resetting to -1
    // keeps the second call from closing a descriptor number that has been reused since.
    void closePeer()
    {
        if (peer >= 0)
            ::close(peer);
        peer = -1;
    }

    // What one header read reported. The numbers start at 99 because errors and the end of the
    // stream report 0; a check for 0 then shows that the callback really passed it.
    struct Header {
        bool done = false;
        ErrorPtr error;
        std::uint32_t type = 99, tag = 99, payloadSize = 99;
    };
    // Reads a single header and pumps the queue until its callback has run. Payload bytes
    // announced by the header stay in the stream, so the caller has to read or discard them before
    // the next header.
    Header readHeader()
    {
        Header header;
        protocol->readFrameOverChannel(stream, [&](ErrorPtr error, std::uint32_t type, std::uint32_t tag,
                                                   std::uint32_t payloadSize) {
            header = {true, std::move(error), type, tag, payloadSize};
        });
        EXPECT_TRUE(runMainUntil([&] { return header.done; }));
        return header;
    }

    std::shared_ptr<WLProtocol> protocol = mainProtocol();
    IOChannelPtr stream;
    int peer = -1;
    std::shared_ptr<bool> cleanedUp = std::make_shared<bool>(false);
};

// The expected bytes are spelled out by hand, independent of rawFrame, which builds the input of
// the stream tests. The header is 16 bytes: version, type, tag and payload size, each a big-endian
// 32-bit number.
TEST(WLProtocolFrame, GoldenBytes)
{
    const auto protocol = mainProtocol();
    struct Case {
        std::uint32_t type, tag;
        DataPtr payload;
        Bytes expected;
    } cases[] = {
        {104, 0, nullptr,
         {0x00, 0x00, 0x00, 0x01,    // version 1
          0x00, 0x00, 0x00, 0x68,    // type 104
          0x00, 0x00, 0x00, 0x00,    // tag 0
          0x00, 0x00, 0x00, 0x00}},  // payloadSize 0
        {104, 0, Data::empty(),      // an empty payload object adds nothing
         {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x68, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {103, 7, nullptr,
         {0x00, 0x00, 0x00, 0x01,    // version 1
          0x00, 0x00, 0x00, 0x67,    // type 103
          0x00, 0x00, 0x00, 0x07,    // tag 7
          0x00, 0x00, 0x00, 0x00}},  // payloadSize 0
        {0x01020304, 0xA0B0C0D0, bytesData({'h', 'i', '!'}),
         {0x00, 0x00, 0x00, 0x01,    // version 1
          0x01, 0x02, 0x03, 0x04,    // type, big-endian
          0xA0, 0xB0, 0xC0, 0xD0,    // tag, big-endian
          0x00, 0x00, 0x00, 0x03,    // payloadSize 3
          'h', 'i', '!'}},           // payload follows at once
    };
    for (const auto& c : cases) {
        DataPtr frame = protocol->createDispatchDataWithFrameOfType(c.type, c.tag, c.payload);
        EXPECT_EQ(toBytes(frame), c.expected) << "type " << c.type;
        // A null or empty payload has no piece to compare, so only the last case gets here. Its
        // frame must end in a piece with the very address of the payload's bytes.
        if (c.payload && c.payload->size()) {
            // The payload is joined as a piece, not copied.
            EXPECT_EQ(frame->pieces().back().bytes, c.payload->pieces().front().bytes);
        }
    }
}

TEST(WLProtocolFrame, PayloadOverFourGigabytesStopsTheProgram)
{
    // In this style the child process starts the test binary afresh instead of continuing from a
    // bare fork, which matters once the process has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One real byte stands behind a claimed size of 4294967296, one more than the 32-bit size
    // field can hold, so the test needs no 4 GB of memory.
    static const char byte = 0;
    // Never read: the writer refuses the size before touching the bytes.
    DataPtr huge = Data::create(&byte, std::size_t(UINT32_MAX) + 1, nullptr, [] {});
    EXPECT_DEATH(mainProtocol()->createDispatchDataWithFrameOfType(1, 0, huge), "payloadSize <= UINT32_MAX");
}

TEST(WLProtocolInstance, TagsAndSharedInstances)
{
    // Reaches the protected counter, so the wrap can be tested without four billion calls.
    struct TagProtocol : WLProtocol {
        TagProtocol() : WLProtocol(dispatch::mainQueue()) {}
        void setCounter(std::uint32_t value) { nextFrameTag_ = value; }
    };
    auto tags = std::make_shared<TagProtocol>();
    EXPECT_EQ(tags->newTag(), 1u);
    EXPECT_EQ(tags->newTag(), 2u);
    // The counter holds the tag given last: from 4294967294 the next tag is 4294967295, and the
    // one after that wraps to 0, which is handed out like any other.
    tags->setCounter(UINT32_MAX - 1);
    EXPECT_EQ(tags->newTag(), UINT32_MAX);
    EXPECT_EQ(tags->newTag(), 0u);

    // A shared instance and its queue hold each other for the life of the process.
    static const auto queueA = dispatch::Queue::createSerial("peerlink.test.a");
    static const auto queueB = dispatch::Queue::createSerial("peerlink.test.b");
    const auto a = WLProtocol::sharedProtocolForQueue(queueA);
    EXPECT_EQ(WLProtocol::sharedProtocolForQueue(queueA), a);
    const auto b = WLProtocol::sharedProtocolForQueue(queueB);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->queue(), queueA);
    EXPECT_EQ(b->queue(), queueB);
    // Shared instances are of the queue-local kind, whose setQueue has no effect. Otherwise one
    // user could move the protocol away from the queue under which others look it up.
    EXPECT_NE(dynamic_cast<WLQueueLocalIOFrameProtocol*>(a.get()), nullptr);
    a->setQueue(queueB);
    EXPECT_EQ(a->queue(), queueA);
    EXPECT_EQ(mainProtocol(), mainProtocol());
    EXPECT_EQ(mainProtocol()->queue(), dispatch::mainQueue());

    // An instance from create() belongs to its creator: it starts on the main queue and, unlike a
    // shared one, can be moved.
    const auto own = WLProtocol::create();
    EXPECT_EQ(own->queue(), dispatch::mainQueue());
    own->setQueue(queueA);
    EXPECT_EQ(own->queue(), queueA);
}

// All cases go through one stream, so each also shows that the case before it used up exactly its
// 16 bytes, even when the version was rejected. An announced payload size needs no payload here,
// since only the header is read.
TEST_F(ProtocolStream, HeaderDecisions)
{
    const Bytes good = rawFrame(104, 7, {}, 1, 0x01020304);
    struct Case {
        const char* name;
        Bytes bytes;
        bool closeAfter;
        const char* domain;  // null: no error
        std::uint32_t type, tag, payloadSize;
    } cases[] = {
        {"whole header", good, false, nullptr, 104, 7, 0x01020304},
        {"version 2", rawFrame(104, 7, {}, 2), false, kWLProtocolErrorDomain, 0, 0, 0},
        {"version in the wrong byte order", rawFrame(104, 7, {}, 0x01000000), false, kWLProtocolErrorDomain, 0, 0, 0},
        {"type 0 keeps its payload size", rawFrame(0, 5, {}, 1, 100), false, nullptr, 0, 5, 100},
    };
    for (const auto& c : cases) {
        writeAll(peer, c.bytes);
        const Header header = readHeader();
        // Null on either side is turned into an empty string, so one comparison covers both the
        // cases with an error and those without.
        EXPECT_EQ(header.error ? header.error->domain : "", c.domain ? c.domain : "") << c.name;
        if (header.error) {
            EXPECT_EQ(header.error->code, 0) << c.name;
        }
        // A rejected version must report type, tag and size as 0, not the values that stood in the
        // header.
        EXPECT_EQ(header.type, c.type) << c.name;
        EXPECT_EQ(header.tag, c.tag) << c.name;
        EXPECT_EQ(header.payloadSize, c.payloadSize) << c.name;
    }
}

TEST_F(ProtocolStream, EndBetweenFramesIsTheEndOfTheStreamAndInsideAHeaderALoss)
{
    const Bytes frame = rawFrame(104, 7);
    // The peer sends one whole 16-byte frame and the first 10 bytes of another, then hangs up. The
    // three reads below meet a full header, a cut one and nothing at all.
    writeAll(peer, concat({frame, Bytes(frame.begin(), frame.begin() + 10)}));
    closePeer();
    EXPECT_EQ(readHeader().type, 104u);
    const Header cut = readHeader();
    ASSERT_NE(cut.error, nullptr);
    EXPECT_EQ(cut.error->domain, kWLProtocolErrorDomain);
    EXPECT_EQ(cut.error->code, 0);
    EXPECT_EQ(cut.type, kFrameTypeEnd);
    // The cut header's 10 bytes are used up by now, so this read meets the end at a frame
    // boundary. Type kFrameTypeEnd comes with both kinds of end; only the error tells a loss from
    // a normal finish.
    const Header end = readHeader();
    EXPECT_EQ(end.error, nullptr);
    EXPECT_EQ(end.type, kFrameTypeEnd);
    EXPECT_EQ(end.payloadSize, 0u);
}

TEST_F(ProtocolStream, HeaderWrittenByteByByte)
{
    const Bytes frame = rawFrame(108, 0xDEADBEEF, {}, 1, 77);
    // Written from a thread of its own because the main thread has to pump the queue meanwhile.
    // The read must gather all 16 bytes before it calls back.
    std::thread writer([&] {
        for (std::uint8_t byte : frame) {
            writeAll(peer, {byte});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // pacing the peer, not synchronising
        }
    });
    const Header header = readHeader();
    // The writer uses this test's locals by reference, so it has to be joined before they go.
    writer.join();
    EXPECT_EQ(header.error, nullptr);
    EXPECT_EQ(header.type, 108u);
    EXPECT_EQ(header.tag, 0xDEADBEEFu);
    EXPECT_EQ(header.payloadSize, 77u);
}

TEST_F(ProtocolStream, PayloadInChunksArrivesAsOneBuffer)
{
    Bytes payload(300000);
    // The pattern repeats every 256 bytes, and a chunk of 100000 is not a multiple of that: the
    // second chunk starts with 96, not 0. Chunks put together in the wrong order would therefore
    // show.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7);
    // A write this large can block until the other end reads, and reading needs the main thread,
    // so the writer must not run there.
    std::thread writer([&] {
        for (std::size_t at = 0; at < payload.size(); at += 100000) {
            writeAll(peer, Bytes(payload.begin() + at, payload.begin() + at + 100000));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    bool done = false;
    protocol->readPayloadOfSize(payload.size(), stream,
                                [&](ErrorPtr error, DataPtr data, const std::uint8_t* buffer, std::uint64_t size) {
        done = true;
        EXPECT_EQ(error, nullptr);
        ASSERT_TRUE(data);
        // However many chunks arrive, the callback gets one contiguous piece, and the buffer
        // pointer points into it rather than at a second copy.
        EXPECT_EQ(data->pieces().size(), 1u);
        EXPECT_EQ(buffer, data->pieces().front().bytes);
        ASSERT_EQ(size, payload.size());
        EXPECT_TRUE(std::equal(buffer, buffer + size, payload.begin()));
    });
    EXPECT_TRUE(runMainUntil([&] { return done; }));
    writer.join();
}

TEST_F(ProtocolStream, EndInsideAPayloadIsALossAndGivesNoData)
{
    writeAll(peer, Bytes(5, 'x'));
    closePeer();
    bool done = false;
    // Only 5 of the 10 bytes ever come. The partial data is not handed out: the callback gets the
    // error with null data, a null buffer and size 0.
    protocol->readPayloadOfSize(10, stream,
                                [&](ErrorPtr error, DataPtr data, const std::uint8_t* buffer, std::uint64_t size) {
        done = true;
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain, kWLProtocolErrorDomain);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(size, 0u);
    });
    EXPECT_TRUE(runMainUntil([&] { return done; }));
}

TEST_F(ProtocolStream, DiscardDropsExactlyThePayload)
{
    // The header directly behind the 1000 bytes is the measure: one byte dropped too many or too
    // few would shift it, and readHeader would not see type 5.
    writeAll(peer, concat({Bytes(1000, 'z'), rawFrame(5, 6)}));
    std::vector<std::pair<ErrorPtr, bool>> discards;
    protocol->readAndDiscardDataOfSize(1000, stream, [&](ErrorPtr error, bool end) { discards.emplace_back(error, end); });
    ASSERT_TRUE(runMainUntil([&] { return discards.size() == 1; }));
    EXPECT_EQ(discards[0].first, nullptr);
    EXPECT_FALSE(discards[0].second);
    EXPECT_EQ(readHeader().type, 5u);

    closePeer();
    // Nothing is left in the stream now. Where a header read would call this a normal end, a
    // discard still waiting for 10 bytes reports an error, and its second argument says that the
    // stream is over.
    protocol->readAndDiscardDataOfSize(10, stream, [&](ErrorPtr error, bool end) { discards.emplace_back(error, end); });
    ASSERT_TRUE(runMainUntil([&] { return discards.size() == 2; }));
    ASSERT_NE(discards[1].first, nullptr) << "a payload cut short";
    EXPECT_EQ(discards[1].first->domain, kWLProtocolErrorDomain);
    EXPECT_TRUE(discards[1].second);
}

TEST_F(ProtocolStream, FrameLoopReadsInSequenceAndStopsAtTypeZero)
{
    // A frame with payload, one without, then type 0 announcing 100 bytes that
    // must stay unread.
    Bytes hundred(100);
    for (int i = 0; i < 100; ++i)
        hundred[i] = static_cast<std::uint8_t>(i);
    writeAll(peer, concat({rawFrame(1, 10, {'a', 'b', 'c'}), rawFrame(2, 20), rawFrame(0, 30, {}, 1, 100), hundred}));

    std::vector<std::string> seen;
    WLProtocol::Resume lastResume;
    // The loop reads the next header only when resume is called, so the handler can first take the
    // payload from the same stream. Resuming earlier would let the header read compete for payload
    // bytes.
    protocol->readFramesOverChannel(stream, [&](ErrorPtr error, std::uint32_t type, std::uint32_t tag,
                                                std::uint32_t payloadSize, WLProtocol::Resume resume) {
        EXPECT_EQ(error, nullptr);
        seen.push_back(std::to_string(type) + "/" + std::to_string(tag) + ":" + std::to_string(payloadSize));
        if (payloadSize && type) {
            protocol->readPayloadOfSize(payloadSize, stream,
                                        [&, resume](ErrorPtr, DataPtr, const std::uint8_t* buffer, std::uint64_t size) {
                seen.push_back(std::string(reinterpret_cast<const char*>(buffer), size));
                resume();
            });
        } else if (type) {
            resume();
        } else {
            // Type 0 ends the loop. Its resume is kept so that the test can call it below and see
            // that it stays without effect.
            lastResume = resume;
        }
    });
    ASSERT_TRUE(runMainUntil([&] { return lastResume != nullptr; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"1/10:3", "abc", "2/20:0", "0/30:100"}));

    lastResume();  // does nothing: the next read gets the 100 bytes, not a header
    bool done = false;
    protocol->readPayloadOfSize(100, stream, [&](ErrorPtr, DataPtr, const std::uint8_t* buffer, std::uint64_t size) {
        done = true;
        EXPECT_EQ(Bytes(buffer, buffer + size), hundred);
    });
    EXPECT_TRUE(runMainUntil([&] { return done; }));
    // Still four entries: the late resume did not bring the frame handler back.
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(ProtocolStream, WritesGoOutWholeAndInOrder)
{
    // Three sends are started without waiting for one another; the frames must still reach the
    // peer one after the other, even though the first is 200000 bytes long.
    std::vector<ErrorPtr> results;
    const Bytes big(200000, 'B');
    protocol->sendFrameOfType(1, 2, bytesData(big), stream, [&](ErrorPtr e) { results.push_back(e); });
    protocol->sendFrameOfType(3, 4, nullptr, stream, [&](ErrorPtr e) { results.push_back(e); });
    // The completion callback is optional, so only two results are awaited below. The frame itself
    // must still arrive.
    protocol->sendFrameOfType(5, 6, bytesData({'x'}), stream, nullptr);
    const Bytes expected = concat({rawFrame(1, 2, big), rawFrame(3, 4), rawFrame(5, 6, {'x'})});
    EXPECT_EQ(readUpTo(peer, expected.size()), expected);
    ASSERT_TRUE(runMainUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results[0], nullptr);
    EXPECT_EQ(results[1], nullptr);
}

TEST_F(ProtocolStream, WriteToAClosedPeerIsAnErrorNotASignal)
{
    closePeer();
    ErrorPtr result;
    bool done = false;
    // Writing to a closed socket raises SIGPIPE by default, which would end the process; the
    // failure has to arrive through the callback as EPIPE instead.
    protocol->sendFrameOfType(1, 0, bytesData(Bytes(100, 1)), stream, [&](ErrorPtr e) {
        result = e;
        done = true;
    });
    ASSERT_TRUE(runMainUntil([&] { return done; }));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->domain, foundation::kPOSIXErrorDomain);
    EXPECT_EQ(result->code, EPIPE);
}

TEST(WLProtocolPayload, DictionaryRoundTrip)
{
    // One value of each kind, nested ones included. UINT64_MAX does not fit a signed 64-bit
    // integer and -42 does not fit an unsigned one, so both signs have to survive the trip.
    const plist::Value dictionary = plist::Value::dictionary({
        {"eventName", "SingleTap"},
        {"x", 0.25},
        {"count", std::int64_t(-42)},
        {"big", std::uint64_t(UINT64_MAX)},
        {"on", true},
        {"bytes", plist::Value::data("\x00\x01\x02", 3)},
        {"when", plist::Value(foundation::Date::sinceReferenceDate(1234567))},
        {"list", plist::Value::array({"a", 1, false})},
        {"nested", plist::Value::dictionary({{"k", "v"}})},
    });
    DataPtr payload = createReferencingDispatchData(dictionary);
    ASSERT_TRUE(payload);
    const Bytes written = toBytes(payload);
    // Payloads are written in the binary format, recognised by these eight leading bytes.
    EXPECT_EQ(std::string(written.begin(), written.begin() + 8), "bplist00");
    EXPECT_EQ(dictionaryWithContentsOfDispatchData(payload), dictionary);

    // Any format is read, and any root.
    const auto xml = plist::writeXML(dictionary);
    ASSERT_TRUE(xml);
    EXPECT_EQ(dictionaryWithContentsOfDispatchData(bytesData(*xml)), dictionary);
    const plist::Value array = plist::Value::array({"only", 2});
    EXPECT_EQ(dictionaryWithContentsOfDispatchData(bytesData(*plist::writeBinary(array))), array);

    // Null data and data that does not parse give the same answer, so a caller cannot tell them
    // apart by the result.
    EXPECT_EQ(dictionaryWithContentsOfDispatchData(nullptr), std::nullopt);
    EXPECT_EQ(dictionaryWithContentsOfDispatchData(bytesData({'n', 'o', 'p', 'e'})), std::nullopt);
    // What cannot be written as a property list gives no payload.
    EXPECT_EQ(createReferencingDispatchData(plist::Value::dictionary({{"bad", std::string("\xff\xfe")}})), nullptr);
}

TEST(WLProtocolPayload, BytesAreReferencedAndReleasedOnTheMainQueue)
{
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(Bytes{1, 2, 3, 4});
    // A weak pointer sees when the last owner lets go without being an owner itself.
    std::weak_ptr<const std::vector<std::uint8_t>> watch = bytes;
    const std::uint8_t* start = bytes->data();
    DataPtr data = createReferencingDispatchData(std::move(bytes));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->pieces().front().bytes, start);
    // Dropping the last reference does not free the bytes at once. The release waits on the main
    // queue, so they are still alive on the next line and go only when the queue is pumped.
    data.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(runMainUntil([&] { return watch.expired(); }));

    // A view over two pieces, valid after the pieces' own object is gone.
    DataPtr joined = Data::concat(bytesData({'a', 'b'}), bytesData({'c'}));
    auto view = dataWithContentsOfDispatchData(joined);
    joined.reset();
    ASSERT_TRUE(view);
    EXPECT_EQ(Bytes(view->begin(), view->end()), Bytes({'a', 'b', 'c'}));
    EXPECT_EQ(dataWithContentsOfDispatchData(nullptr), nullptr);
}

} // namespace
