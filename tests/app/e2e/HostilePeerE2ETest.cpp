// A desktop that lies, or misbehaves on the socket: stated sizes past the
// payload, sizes that wrap in 32 bits, tiny pictures, events that are no
// dictionary, garbage, a peer that never reads and one that floods. The
// application must stay up, read nothing past a buffer (the sanitizer build
// runs these too) and go on serving the stream.

#include "tests/app/e2e/support/E2ETest.h"
#include "tests/app/e2e/support/Pictures.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace vell::e2e {
namespace {

using namespace std::chrono_literals;
using namespace vell::testing;

std::vector<std::uint8_t> le32(std::uint32_t v)
{
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

std::vector<std::uint8_t> be32(std::uint32_t v)
{
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A picture payload that states size S and flag 1 and carries `body`.
std::vector<std::uint8_t> picture(std::uint32_t statedSize, std::vector<std::uint8_t> body)
{
    return concat({le32(statedSize), le32(1), body});
}

class HostilePeerE2ETest : public E2ETest {
protected:
    void begin(bool x11 = false)
    {
        start({.x11 = x11});
        desktop = connectDesktop();
        ASSERT_TRUE(desktop);
        startStream(*desktop, "1.0.5", 1920, 1080);
        framesUntilPong(*desktop);
    }
    // The device still answers on this link, and a good picture is still shown.
    void streamGoesOn(bool checkPixels)
    {
        framesUntilPong(*desktop);
        EXPECT_TRUE(desktop->connected()) << "the device dropped the link";
        if (!checkPixels)
            return;
        desktop->sendText("startStream");
        auto key = h264KeyPicture(1920, 1080);
        std::string why;
        EXPECT_TRUE(sendUntilShown([&] { desktop->sendH264Picture(key); },
                                   [&](const Snapshot& s) { return showsBars(s, 1920, 1080, &why); }))
            << "no picture after the hostile frames: " << why;
    }

    std::unique_ptr<TestDesktop> desktop;
};

TEST_F(HostilePeerE2ETest, PictureSizesPastThePayloadAreDropped)
{
    begin(true);
    auto key = h264KeyPicture(1920, 1080);
    auto data = h264PictureData(key);
    for (std::uint32_t type : {kFrameH264, kFrameJPEG}) {
        // Stated size one past the bytes there are, and far past them.
        desktop->sendFrame(type, 0, picture(std::uint32_t(data.size() + 1), data));
        desktop->sendFrame(type, 0, picture(1000000, {0, 0, 0, 1, 0x67, 1, 2, 3}));
        // Sizes whose 8 + S wraps in 32 bits to a small number.
        for (std::uint32_t s : {0xfffffff8u, 0xfffffffbu, 0xffffffffu})
            desktop->sendFrame(type, 0, picture(s, {0, 0, 0, 1, 0x65, 9, 9, 9}));
        // Payloads shorter than the 8-byte prefix, and none at all.
        desktop->sendFrame(type, 0, {});
        desktop->sendFrame(type, 0, {5, 0, 0});
        desktop->sendFrame(type, 0, {0, 0, 0, 0, 0, 0, 0});
    }
    EXPECT_TRUE(analytics().events("codec").empty()) << "a dropped picture was reported";
    streamGoesOn(true);
}

TEST_F(HostilePeerE2ETest, PicturesOfFiveBytesOrFewerShowNothing)
{
    begin(true);
    for (std::uint32_t type : {kFrameH264, kFrameJPEG})
        for (std::uint32_t n = 0; n <= 5; ++n) {
            std::vector<std::uint8_t> body = {0, 0, 0, 1, 0x67, 0x42};
            body.resize(n);
            desktop->sendFrame(type, 0, picture(n, body));
        }
    // An SPS alone, an SPS and PPS without a slice, a slice of no bytes.
    desktop->sendFrame(kFrameH264, 0, picture(9, {0, 0, 0, 1, 0x67, 0x42, 0, 0x1f, 0}));
    desktop->sendFrame(kFrameH264, 0,
                       picture(18, {0, 0, 0, 1, 0x67, 0x42, 0, 0x1f, 0xaa, 0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80, 0}));
    desktop->sendFrame(kFrameH264, 0, picture(5, {0, 0, 0, 1, 0x41}));
    streamGoesOn(true);
}

TEST_F(HostilePeerE2ETest, TextLengthsPastThePayloadAreIgnored)
{
    start({.x11 = true});
    desktop = connectDesktop();
    ASSERT_TRUE(desktop);
    // The wait screen stands; a "screenOn" that lies about its length must not take it away.
    auto waitScreen = [](const Snapshot& s) { return darkShare(s, 0, 0, s.width, s.height) < 0.9; };
    ASSERT_TRUE(waitForPixels(waitScreen, kStartTimeout));
    desktop->sendText("startStream");
    desktop->sendText("screenOff");
    ASSERT_TRUE(waitForPixels(waitScreen));
    std::vector<std::uint8_t> text = {'s', 'c', 'r', 'e', 'e', 'n', 'O', 'n'};
    desktop->sendFrame(kFrameTextMessage, 0, concat({be32(9), text}));           // one past
    desktop->sendFrame(kFrameTextMessage, 0, concat({be32(0xfffffffcu), text}));  // 4 + N wraps to 0
    desktop->sendFrame(kFrameTextMessage, 0, concat({be32(0xffffffffu), text}));
    desktop->sendFrame(kFrameTextMessage, 0, concat({be32(5), text}));  // "scree": no command
    desktop->sendFrame(kFrameTextMessage, 0, {0, 0, 8});                 // shorter than the length word
    desktop->sendFrame(kFrameTextMessage, 0, {});
    desktop->sendFrame(kFrameTextMessage, 0, concat({be32(2), {0xff, 0xfe}}));  // no UTF-8
    framesUntilPong(*desktop);
    EXPECT_TRUE(waitForPixels(waitScreen, 1500ms));
    EXPECT_FALSE(waitForPixels([](const Snapshot& s) { return darkShare(s, 0, 0, s.width, s.height) > 0.99; }, 1500ms))
        << "a text frame with a wrong length ran a command";
    // The true length runs it; bytes after the text are not read.
    desktop->sendFrame(kFrameTextMessage, 0, concat({be32(8), text, {'X', 'Y'}}));
    EXPECT_TRUE(waitForPixels([](const Snapshot& s) { return darkShare(s, 0, 0, s.width, s.height) > 0.99; }));
}

TEST_F(HostilePeerE2ETest, EventsThatAreNoDictionaryAreIgnored)
{
    begin();
    auto send = [&](const plist::Value& v) {
        auto bytes = plist::writeBinary(v);
        ASSERT_TRUE(bytes);
        desktop->sendFrame(kFrameEvent, 0, *bytes);
    };
    send(plist::Value::array({"CursorPosChanged", 0.5, 0.5}));
    send(plist::Value("CursorHidden"));
    send(plist::Value(42));
    desktop->sendFrame(kFrameEvent, 0, {});
    desktop->sendFrame(kFrameEvent, 0, {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xff, 0xff});
    desktop->sendFrame(kFrameEvent, 0, {'<', '?', 'x', 'm', 'l'});
    // Dictionaries with the wrong kinds of values.
    send(plist::Value::dictionary({{"eventName", 7}}));
    send(plist::Value::dictionary({{"noName", "CursorShown"}}));
    send(plist::Value::dictionary({{"eventName", "CursorPosChanged"}}));
    send(plist::Value::dictionary({{"eventName", "CursorPosChanged"}, {"x", "0.5"}, {"y", plist::Value::array({})},
                                   {"hotSpotX", true}, {"cursorData", "not data"}}));
    send(plist::Value::dictionary({{"eventName", "CursorPosChanged"}, {"x", 0.5}, {"y", 0.5},
                                   {"cursorData", plist::Value(plist::Data{1, 2, 3, 4, 5})}}));
    send(plist::Value::dictionary({{"eventName", "CursorPosChanged"}, {"x", 1e300}, {"y", -1e300},
                                   {"hotSpotX", 1e308}, {"hotSpotY", -1e308}}));
    send(plist::Value::dictionary({{"eventName", "SomethingElse"}}));
    streamGoesOn(false);
}

TEST_F(HostilePeerE2ETest, OtherFrameTypesChangeNothing)
{
    begin();
    for (std::uint32_t type : {103u, 105u, 106u, 100u, 1000u, 0xffffffffu})
        desktop->sendFrame(type, 5, {1, 2, 3});
    EXPECT_TRUE(framesUntilPong(*desktop).empty());
    streamGoesOn(false);
}

TEST_F(HostilePeerE2ETest, GarbageFramesLeaveTheApplicationUp)
{
    begin(true);
    std::mt19937 random(20261219);
    const std::uint32_t types[] = {kFrameTextMessage, kFrameEvent, kFrameH264, kFrameJPEG, kFramePing};
    for (int i = 0; i < 400; ++i) {
        std::uint32_t type = types[random() % std::size(types)];
        std::vector<std::uint8_t> payload(random() % 300);
        for (auto& b : payload)
            b = std::uint8_t(random());
        if ((type == kFrameH264 || type == kFrameJPEG) && payload.size() >= 8 && random() % 2) {
            // Mostly-believable pictures: a stated size that fits, start codes and unit types.
            std::uint32_t s = std::uint32_t(payload.size() - 8);
            std::copy_n(le32(s).begin(), 4, payload.begin());
            if (s >= 5) {
                payload[8] = payload[9] = payload[10] = 0;
                payload[11] = 1;
                payload[12] = std::uint8_t(std::array{0x67, 0x68, 0x65, 0x41}[random() % 4]);
            }
        }
        desktop->sendFrame(type, std::uint32_t(i), payload);
    }
    streamGoesOn(true);
}

TEST_F(HostilePeerE2ETest, EndFrameClosesTheLinkAndTheNextDesktopIsServed)
{
    begin();
    desktop->sendFrame(0, 0, {});
    EXPECT_TRUE(desktop->waitForClose(kTimeout));
    std::optional<plist::Value> info;
    auto next = connectDesktop(&info);
    EXPECT_TRUE(next && info);
}

TEST_F(HostilePeerE2ETest, BadHeaderAndHugePayloadEndOnlyThatLink)
{
    begin();
    // Version 2 is no frame of ours.
    desktop->sendRaw(concat({be32(2), be32(101), be32(0), be32(0)}));
    EXPECT_TRUE(desktop->waitForClose(kTimeout));

    // A payload of 4 GiB is announced and never comes.
    auto liar = connectDesktop();
    ASSERT_TRUE(liar);
    liar->sendRaw(concat({be32(1), be32(kFrameJPEG), be32(0), be32(0xffffffffu), le32(16), le32(0)}));
    framesUntilPong(*connectDesktop());  // the device is still serving others
    liar->close();

    std::optional<plist::Value> info;
    auto next = connectDesktop(&info);
    ASSERT_TRUE(next && info);
    startStream(*next);
    framesUntilPong(*next);
}

// A desktop that sends pings and never reads the answers: the device's
// writes back up; it must neither block nor grow without bound, and the next
// desktop is served.
TEST_F(HostilePeerE2ETest, PeerThatNeverReads)
{
    start();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(app().port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = false;
    for (int i = 0; i < 200 && !connected; ++i) {
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (!connected) {
            ::close(fd);
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            std::this_thread::sleep_for(50ms);  // the application may not listen yet
        }
    }
    ASSERT_TRUE(connected);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::vector<std::uint8_t> pings;
    for (int i = 0; i < 4096; ++i) {
        auto frame = frameBytes(kFramePing, std::uint32_t(i), nullptr, 0);
        pings.insert(pings.end(), frame.begin(), frame.end());
    }
    // 16 MiB of answers wanted, sent until the device stops taking pings or drops the link.
    std::size_t sent = 0;
    for (int round = 0; round < 256; ++round) {
        ssize_t n = ::send(fd, pings.data(), pings.size(), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += std::size_t(n);
    }
    EXPECT_GT(sent, 0u);

    // Meanwhile the next desktop is served.
    std::optional<plist::Value> info;
    auto next = connectDesktop(&info);
    ASSERT_TRUE(next && info) << "the device is stuck behind a peer that does not read";
    framesUntilPong(*next);
    ::close(fd);
}

// A desktop that sends as fast as it can: many pictures and commands at once.
TEST_F(HostilePeerE2ETest, PeerThatFloods)
{
    begin(true);
    auto jpeg = jpegPicture(1920, 1080);
    auto payload = picturePayload(jpegPictureData(jpeg), 0);
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < 50; ++i) {
        auto frame = frameBytes(kFrameJPEG, 0, payload.data(), payload.size());
        burst.insert(burst.end(), frame.begin(), frame.end());
        auto text = textPayload("fps:60");
        auto command = frameBytes(kFrameTextMessage, 0, text.data(), text.size());
        burst.insert(burst.end(), command.begin(), command.end());
    }
    for (int round = 0; round < 5; ++round)
        ASSERT_TRUE(desktop->sendRaw(burst));
    std::string why;
    EXPECT_TRUE(waitForPixels([&](const Snapshot& s) { return showsBars(s, 1920, 1080, &why); })) << why;
    streamGoesOn(false);
}

} // namespace
} // namespace vell::e2e
