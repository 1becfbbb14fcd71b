// The link as a desktop meets it: the device information first, pings,
// replacing desktops, reconnecting.

#include "tests/app/e2e/support/E2ETest.h"
#include "tests/app/e2e/support/Pictures.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace vell::e2e {
namespace {

using namespace std::chrono_literals;
using vell::testing::kFrameDeviceInfo;
using vell::testing::kFramePong;

std::string bundleFile(const std::string& name)
{
    const char* dir = std::getenv("VELL_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/app/resources/" + name;
}

class ConnectionE2ETest : public E2ETest {};

TEST_F(ConnectionE2ETest, DeviceInformationComesFirstWithEveryKey)
{
    start();
    auto desktop = std::make_unique<TestDesktop>();
    ASSERT_TRUE(desktop->connect(app().port(), kStartTimeout));
    auto frame = desktop->nextFrame(kStartTimeout);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, kFrameDeviceInfo);
    EXPECT_EQ(frame->tag, 0u);
    auto info = TestDesktop::decodeEvent(*frame);
    ASSERT_TRUE(info) << "the device information is no property-list dictionary";

    auto infoPlist = plist::readFile(bundleFile("Info.plist"));
    auto seed = plist::readFile(bundleFile("Defaults.plist"));
    ASSERT_TRUE(infoPlist && seed);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);

    std::set<std::string> keys;
    for (const auto& [key, value] : info->asDictionary())
        keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"eventName", "hardwareString", "softwareString", "softwareVersion",
                                           "protocolVersion", "name", "systemName", "systemVersion", "viewSize",
                                           "sizeIndex", "screenScale", "enableAirMode"}));
    EXPECT_EQ(text(*info, "eventName"), "PeerDeviceInfo");
    EXPECT_FALSE(text(*info, "hardwareString").empty());
    EXPECT_EQ(text(*info, "softwareString"), infoPlist->find("CFBundleDisplayName")->asString());
    EXPECT_EQ(text(*info, "softwareVersion"), infoPlist->find("CFBundleShortVersionString")->asString());
    ASSERT_TRUE(info->find("protocolVersion"));
    EXPECT_EQ(*info->find("protocolVersion"), *seed->find("protocolVersion"));
    EXPECT_EQ(text(*info, "name"), host);
    EXPECT_TRUE(info->find("systemName")->isString());
    EXPECT_FALSE(text(*info, "systemName").empty());
    EXPECT_TRUE(info->find("systemVersion")->isString());
    const plist::Value* viewSize = info->find("viewSize");
    ASSERT_TRUE(viewSize && viewSize->isDictionary());
    ASSERT_TRUE(viewSize->find("Width") && viewSize->find("Height"));
    EXPECT_TRUE(viewSize->find("Width")->isReal());
    EXPECT_EQ(viewSize->find("Width")->asReal(), 1024.0);
    EXPECT_EQ(viewSize->find("Height")->asReal(), 768.0);
    ASSERT_TRUE(info->find("sizeIndex"));
    EXPECT_TRUE(info->find("sizeIndex")->isInteger());
    EXPECT_EQ(info->find("sizeIndex")->asInt64(), 0);
    ASSERT_TRUE(info->find("screenScale"));
    EXPECT_TRUE(info->find("screenScale")->isReal());
    EXPECT_GT(info->find("screenScale")->asReal(), 0.0);
    ASSERT_TRUE(info->find("enableAirMode"));
    EXPECT_TRUE(info->find("enableAirMode")->isBoolean());
    EXPECT_FALSE(info->find("enableAirMode")->asBool());
}

TEST_F(ConnectionE2ETest, PingIsAnsweredWithItsTagBeforeAnyStream)
{
    start();
    auto desktop = connectDesktop();
    ASSERT_TRUE(desktop);
    for (std::uint32_t tag : {7u, 0u, 0xffffffffu}) {
        desktop->sendPing(tag);
        auto pong = desktop->nextFrame(kTimeout);
        ASSERT_TRUE(pong) << "no answer to ping " << tag;
        EXPECT_EQ(pong->type, kFramePong);
        EXPECT_EQ(pong->tag, tag);
        EXPECT_TRUE(pong->payload.empty());
    }
    // A ping with a payload is answered alike; the payload is not read.
    desktop->sendFrame(vell::testing::kFramePing, 9, {1, 2, 3, 4});
    auto pong = desktop->nextFrame(kTimeout);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->type, kFramePong);
    EXPECT_EQ(pong->tag, 9u);
    EXPECT_TRUE(pong->payload.empty());
}

TEST_F(ConnectionE2ETest, SizeIndexReachesTheNextDeviceInformation)
{
    start();
    auto first = connectDesktop();
    ASSERT_TRUE(first);
    first->sendText("sizeIndex:3");
    framesUntilPong(*first);
    first->close();

    std::optional<plist::Value> info;
    auto second = connectDesktop(&info);
    ASSERT_TRUE(second && info);
    EXPECT_EQ(info->find("sizeIndex")->asInt64(), 3);
}

TEST_F(ConnectionE2ETest, ReconnectingNeedsNoRestart)
{
    start();
    for (int round = 0; round < 5; ++round) {
        std::optional<plist::Value> info;
        auto desktop = connectDesktop(&info);
        ASSERT_TRUE(desktop && info) << "round " << round;
        startStream(*desktop);
        EXPECT_TRUE(framesUntilPong(*desktop).empty());
        desktop->close();
    }
}

// The desktop goes away mid-stream: the wait screen comes back; the next
// desktop's stream takes it away again and shows its pictures.
TEST_F(ConnectionE2ETest, DesktopLeavingBringsTheWaitScreenBackAndTheNextStreamShows)
{
    start({.x11 = true});
    auto waitScreen = [](const Snapshot& s) { return darkShare(s, 0, 0, s.width, s.height) < 0.9; };
    auto key = h264KeyPicture(1920, 1080);
    std::string why;
    auto bars = [&](const Snapshot& s) { return showsBars(s, 1920, 1080, &why); };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto desktop = reconnectDesktop();
        ASSERT_TRUE(desktop);
        startStream(*desktop);
        EXPECT_TRUE(sendUntilShown([&] { desktop->sendH264Picture(key); }, bars)) << why;
        desktop->close();
        EXPECT_TRUE(waitForPixels(waitScreen)) << "no wait screen after the desktop left";
    }
}

// A desktop that reconnects at once (a companion restarting its stream): the
// old link's end, reported just before the new link is taken, asks for the
// wait screen; the new stream's "startStream" must not leave it in front.
TEST_F(ConnectionE2ETest, QuickReconnectsKeepTheStreamInFront)
{
    start({.x11 = true});
    auto key = h264KeyPicture(1920, 1080);
    std::string why;
    auto bars = [&](const Snapshot& s) { return showsBars(s, 1920, 1080, &why); };
    std::unique_ptr<TestDesktop> desktop;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        if (desktop)
            desktop->close();
        desktop = std::make_unique<TestDesktop>();
        ASSERT_TRUE(desktop->connect(app().port(), kStartTimeout));
        startStream(*desktop);
        ASSERT_FALSE(framesUntilPong(*desktop).empty()) << "no device information";
        ASSERT_TRUE(sendUntilShown([&] { desktop->sendH264Picture(key); }, bars, std::chrono::seconds(5)))
            << "the stream is behind the wait screen: " << why;
    }
}

// A second desktop while the first is still open: the device takes the new
// one, ends the old one, and the new one is served in full: device
// information, and the old channel's end leaves its stream alone.
TEST_F(ConnectionE2ETest, SecondDesktopReplacesTheFirst)
{
    start({.x11 = true});
    auto first = connectDesktop();
    ASSERT_TRUE(first);
    startStream(*first);
    framesUntilPong(*first);

    // The new desktop starts its stream at once, so that the old channel's end comes after it.
    auto second = std::make_unique<TestDesktop>();
    ASSERT_TRUE(second->connect(app().port(), kStartTimeout));
    startStream(*second);
    auto frames = framesUntilPong(*second);
    ASSERT_FALSE(frames.empty()) << "the replacing desktop got no device information";
    EXPECT_EQ(frames.front().type, kFrameDeviceInfo) << "the replacing desktop got no device information first";

    // The old desktop still sends, as a streaming desktop does: its frames are
    // refused, and its channel, cancelled, ends once its read is done.
    first->sendPing(1);
    first->sendText("stopStream");
    EXPECT_TRUE(first->waitForClose(kTimeout)) << "the replaced desktop was not let go";
    EXPECT_FALSE(first->nextFrame(std::chrono::milliseconds(0))) << "the replaced desktop was answered";
    // Its end has been seen on the device by now; events still reach the new desktop.
    framesUntilPong(*second);
    x11().click(window(), 512, 384);
    auto tap = second->waitForEvent("SingleTap", kTimeout);
    EXPECT_TRUE(tap) << "after the replaced channel ended, the new desktop's stream gets no events";
    // And the wait screen did not come back over the new stream.
    auto dark = waitForPixels([](const Snapshot& s) { return darkShare(s, 0, 0, s.width, s.height) > 0.97; });
    EXPECT_TRUE(dark) << "the wait screen covers the new desktop's stream";

    // The third desktop after the second leaves gets its device information too.
    second->close();
    std::optional<plist::Value> third;
    auto desktop3 = connectDesktop(&third);
    EXPECT_TRUE(desktop3 && third);
}

} // namespace
} // namespace vell::e2e
