// The test desktop against golden bytes and against a bare socket standing in
// for the device, so that it can be trusted to check the device.
#include "desktop/Loopback.h"
#include "desktop/TestDesktop.h"

#include "platform/foundation/PropertyList.h"
#include "desktop/DesktopWire.h"
#include "app/VLFrames.h"
#include "desktop/TestPattern.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vell::testing;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Pins exact bytes, so that an encoder and a reader sharing the same mistake cannot agree with
// each other unnoticed.
TEST(DesktopWire, GoldenFramesAndPayloads)
{
    // The header is four big-endian 32-bit words: version 1, type, tag and payload length. Type
    // 104 is 0x68, and an empty payload leaves just these 16 bytes.
    EXPECT_EQ(frameBytes(104, 0, nullptr, 0), (Bytes{0, 0, 0, 1, 0, 0, 0, 0x68, 0, 0, 0, 0, 0, 0, 0, 0}));
    Bytes text = textPayload("screenOn");
    EXPECT_EQ(text, (Bytes{0, 0, 0, 8, 's', 'c', 'r', 'e', 'e', 'n', 'O', 'n'}));
    // The payload length is 12, the four-byte text length plus the eight letters of "screenOn".
    EXPECT_EQ(frameBytes(101, 3, text.data(), text.size()),
              (Bytes{0, 0, 0, 1, 0, 0, 0, 101, 0, 0, 0, 3, 0, 0, 0, 12, 0, 0, 0, 8, 's', 'c', 'r', 'e', 'e', 'n',
                     'O', 'n'}));
    Bytes data(16, 0xAB);
    Bytes payload = picturePayload(data, 1);
    // Unlike the frame header, these two words are little-endian: the data size 16, then the
    // second argument 1. With the 16 data bytes that makes 24.
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 8), (Bytes{0x10, 0, 0, 0, 1, 0, 0, 0}));  // little-endian
    EXPECT_EQ(payload.size(), 24u);
    // JPEG data borrows the layout of a video unit: a start code, then 0 where H.264 has the unit
    // type.
    EXPECT_EQ(jpegPictureData({0xFF, 0xD8}), (Bytes{0, 0, 0, 1, 0, 0xFF, 0xD8}));
}

TEST(DesktopWire, H264PicturesAreLaidOutAsTheDeviceReadsThem)
{
    EncodedPicture key;
    key.keyFrame = true;
    key.units = {{0x67, 0x42, 0xC0, 0x1E}, {0x68, 0xCE, 0x3C, 0x80}, {0x65, 0x88, 0x84}};
    // The NAL's first byte appears twice in a parameter set, once as the unit's type byte and once
    // as the start of the whole NAL. A slice has a four-byte big-endian length between the two,
    // here 3.
    EXPECT_EQ(h264PictureData(key), (Bytes{0, 0, 0, 1, 0x67, 0x67, 0x42, 0xC0, 0x1E,   // SPS unit, whole NAL
                                           0, 0, 0, 1, 0x68, 0x68, 0xCE, 0x3C, 0x80,   // PPS unit, whole NAL
                                           0, 0, 0, 1, 0x65, 0, 0, 0, 3, 0x65, 0x88, 0x84}));  // IDR, length-prefixed
    EncodedPicture other;
    other.units = {{0x41, 0x9A, 0x02}};
    EXPECT_EQ(h264PictureData(other), (Bytes{0, 0, 0, 1, 0x41, 0, 0, 0, 3, 0x41, 0x9A, 0x02}));

    // A real stream: no SEI or delimiter, parameter sets before every key
    // frame, and the device's reading gives the encoder's slices back.
    H264Encoder::Options options;
    // With an interval of 3, pictures 0, 3 and 6 of the seven are key frames, so the loop also
    // covers the return to a key frame.
    options.keyFrameInterval = 3;
    H264Encoder encoder(176, 144, 30, options);
    TestPattern pattern(176, 144);
    media::CMFormatDescriptionRef format;
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EncodedPicture picture = encoder.encode(pattern.frame(i).data());
        EXPECT_EQ(picture.keyFrame, i % 3 == 0);
        std::vector<int> types;
        for (const auto& unit : picture.units)
            types.push_back(unit[0] & 0x1F);
        // The low five bits of a NAL's first byte are its type: 7 SPS, 8 PPS, 5 IDR slice, 1 other
        // slice. An SEI (6) or a delimiter (9) would make the lists differ.
        EXPECT_EQ(types, picture.keyFrame ? (std::vector<int>{7, 8, 5}) : (std::vector<int>{1}));
        Bytes data = h264PictureData(picture);
        const auto layout = VLFrames::scanH264(data.data(), std::uint32_t(data.size()));
        // Only key frames carry parameter sets, so the description outlives the iteration:
        // pictures 1 and 2 are read with the one from picture 0.
        if (picture.keyFrame)
            format = VLFrames::h264Description(data.data(), layout);
        ASSERT_EQ(layout.unitType, picture.keyFrame ? 5 : 1);
        // Skips the four-byte start code and the type byte, so the sample begins at the slice's
        // length prefix.
        const std::size_t offset = layout.sliceStart + 5;
        auto sample = VLFrames::makeSample(data.data() + offset, data.size() - offset, format, 30);
        ASSERT_TRUE(sample);
        const Bytes& slice = picture.units.back();
        // The big-endian length is built from its low two bytes, which holds for slices under
        // 65536 bytes: 300 gives 0, 0, 1, 44.
        Bytes expected{0, 0, std::uint8_t(slice.size() >> 8), std::uint8_t(slice.size())};
        expected.insert(expected.end(), slice.begin(), slice.end());
        const auto& block = sample->dataBuffer();
        EXPECT_EQ(Bytes(block->data(), block->data() + block->dataLength()), expected);
        if (picture.keyFrame) {
            EXPECT_EQ(format->parameterSets(),
                      (std::vector<Bytes>{picture.units[0], picture.units[1]}));
        }
    }
}

namespace {

// A bare listening socket on an ephemeral loopback port: the device's side, by hand.
class BareDevice {
public:
    BareDevice()
    {
        listener_ = vell::loopback::listen(0, 1);
        port = vell::loopback::localPort(listener_);
    }
    ~BareDevice()
    {
        if (peer_ >= 0)
            ::close(peer_);
        ::close(listener_);
    }
    void accept() { peer_ = ::accept(listener_, nullptr, nullptr); }
    void send(const Bytes& bytes) { ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
    // TCP may deliver a frame in pieces, so this reads on until n bytes are in. A close or an
    // error ends it early with a shorter result, which the caller's comparison then catches.
    Bytes receive(std::size_t n)
    {
        Bytes out(n);
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(peer_, out.data() + got, n - got, 0);
            if (r <= 0)
                break;
            got += std::size_t(r);
        }
        out.resize(got);
        return out;
    }
    void close()
    {
        ::close(peer_);
        // Keeps the destructor from closing the same descriptor a second time.
        peer_ = -1;
    }

    std::uint16_t port = 0;

private:
    int listener_ = -1;
    int peer_ = -1;
};

} // namespace

TEST(TestDesktop, TalksToADeviceOverTCP)
{
    BareDevice device;
    TestDesktop desktop;
    ASSERT_TRUE(desktop.connect(device.port, 5s));
    device.accept();

    plist::Value info = plist::Value::dictionary({{"eventName", "PeerDeviceInfo"}, {"width", 1024.0}});
    Bytes infoBytes = *plist::writeBinary(info);
    device.send(frameBytes(kFrameDeviceInfo, 0, infoBytes.data(), infoBytes.size()));
    // Sent behind the event and before anything is read, so the test also shows that waiting for
    // the event leaves the pong for nextFrame.
    device.send(frameBytes(kFramePong, 7, nullptr, 0));
    auto event = desktop.waitForEvent("PeerDeviceInfo", 5s);
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, info);
    auto pong = desktop.nextFrame(5s);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->type, kFramePong);
    EXPECT_EQ(pong->tag, 7u);

    ASSERT_TRUE(desktop.sendPing(9));
    EXPECT_EQ(device.receive(16), frameBytes(kFramePing, 9, nullptr, 0));
    ASSERT_TRUE(desktop.sendText("startStream"));
    Bytes text = textPayload("startStream");
    // The text payload is 4 + 11 = 15 bytes, so 31 are read in total; a wrong count would cut into
    // the event that follows.
    EXPECT_EQ(device.receive(16 + text.size()), frameBytes(kFrameTextMessage, 0, text.data(), text.size()));
    plist::Value tap = plist::Value::dictionary({{"eventName", "SingleTap"}, {"x", 0.5}, {"y", 0.25}});
    ASSERT_TRUE(desktop.sendEvent(tap));
    Bytes header = device.receive(16);
    ASSERT_EQ(header.size(), 16u);
    EXPECT_EQ(header[7], kFrameEvent);
    // The size of a binary property list is not known beforehand, so it comes from the low two
    // bytes of the length word. The body is compared as a parsed value, not byte by byte.
    Bytes body = device.receive((std::size_t(header[14]) << 8) | header[15]);
    EXPECT_EQ(plist::read(body), tap);

    // A header of another version is a protocol error; the desktop stops reading.
    device.send({0, 0, 0, 2, 0, 0, 0, 104, 0, 0, 0, 0, 0, 0, 0, 0});
    // The device's socket is still open here, so it is the desktop that ended the exchange;
    // protocolError tells this from a close by the device.
    EXPECT_TRUE(desktop.waitForClose(5s));
    EXPECT_TRUE(desktop.protocolError());
}

TEST(TestDesktop, SeesTheDeviceClose)
{
    BareDevice device;
    TestDesktop desktop;
    ASSERT_TRUE(desktop.connect(device.port, 5s));
    device.accept();
    device.close();
    EXPECT_TRUE(desktop.waitForClose(5s));
    // An orderly close must not count as a protocol error, and nextFrame must then come back with
    // nothing.
    EXPECT_FALSE(desktop.protocolError());
    EXPECT_FALSE(desktop.nextFrame(100ms));
}
