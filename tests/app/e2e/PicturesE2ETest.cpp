// Pictures from the desktop on the window, checked by its pixels; which
// pictures are taken; the first-picture usage event; the desktop's cursor.

#include "tests/app/e2e/support/E2ETest.h"
#include "tests/app/e2e/support/Pictures.h"

#include "desktop/TestPattern.h"

namespace vell::e2e {
namespace {

using namespace std::chrono_literals;
using vell::testing::H264Encoder;
using vell::testing::TestPattern;

class PicturesE2ETest : public E2ETest {
protected:
    void SetUp() override
    {
        start({.x11 = true});
        desktop = connectDesktop();
        ASSERT_TRUE(desktop);
    }
    bool barsShown(int w, int h, const std::function<void()>& send)
    {
        std::string why;
        bool shown = sendUntilShown(send, [&](const Snapshot& s) { return showsBars(s, w, h, &why); });
        if (!shown)
            ADD_FAILURE() << "the window does not show the picture: " << why;
        return shown;
    }
    bool blackShown(std::chrono::milliseconds timeout = kTimeout)
    {
        return bool(waitForPixels([](const Snapshot& s) { return darkShare(s, 0, 0, s.width, s.height) > 0.99; },
                                  timeout));
    }
    std::vector<Hit> codecEvents()
    {
        framesUntilPong(*desktop);
        return analytics().events("codec");
    }

    std::unique_ptr<TestDesktop> desktop;
};

TEST_F(PicturesE2ETest, H264PictureIsShownAspectFitOnBlack)
{
    startStream(*desktop, "1.0.5", 1920, 1080);
    auto key = h264KeyPicture(1920, 1080);
    EXPECT_TRUE(barsShown(1920, 1080, [&] { desktop->sendH264Picture(key); }));
}

TEST_F(PicturesE2ETest, JpegPictureIsShownAspectFitOnBlack)
{
    startStream(*desktop, "1.0.5", 1280, 1024);
    auto jpeg = jpegPicture(1280, 1024);
    EXPECT_TRUE(barsShown(1280, 1024, [&] { desktop->sendJpegPicture(jpeg); }));
}

TEST_F(PicturesE2ETest, StreamOfPicturesKeepsShowing)
{
    startStream(*desktop, "1.0.5", 1920, 1080);
    H264Encoder::Options options;
    options.keyFrameInterval = 10;
    H264Encoder encoder(1920, 1080, 60, options);
    TestPattern pattern(1920, 1080);
    int index = 0;
    EXPECT_TRUE(barsShown(1920, 1080, [&] {
        for (int i = 0; i < 30; ++i, ++index)
            ASSERT_TRUE(desktop->sendH264Picture(encoder.encode(pattern.frame(index).data())));
    }));
    EXPECT_TRUE(framesUntilPong(*desktop).empty());
}

// A key picture before "startStream" is not taken: the next non-key picture
// finds no format description, so it is not shown and its usage event names
// the codec alone.
TEST_F(PicturesE2ETest, PicturesBeforeStartStreamAreDropped)
{
    H264Encoder encoder(1920, 1080, 60);
    TestPattern pattern(1920, 1080);
    auto key = encoder.encode(pattern.frame(0).data());
    auto next = encoder.encode(pattern.frame(1).data());
    ASSERT_TRUE(key.keyFrame && !next.keyFrame);

    desktop->sendText("size:1920x1080");
    desktop->sendH264Picture(key);
    EXPECT_TRUE(codecEvents().empty()) << "a picture before the stream was reported";
    desktop->sendText("startStream");
    desktop->sendH264Picture(next);
    auto events = codecEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["action"], "H264");
    EXPECT_TRUE(blackShown());
}

TEST_F(PicturesE2ETest, PicturesAfterStopStreamAreDropped)
{
    startStream(*desktop, "1.0.5", 1920, 1080);
    H264Encoder encoder(1920, 1080, 60);
    TestPattern pattern(1920, 1080);
    auto key = encoder.encode(pattern.frame(0).data());
    ASSERT_TRUE(barsShown(1920, 1080, [&] { desktop->sendH264Picture(key); }));

    desktop->sendText("stopStream");
    encoder.forceKeyFrame();
    desktop->sendH264Picture(encoder.encode(pattern.frame(1).data()));
    desktop->sendText("startStream");
    desktop->sendH264Picture(encoder.encode(pattern.frame(2).data()));
    auto events = codecEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["action"], "H264") << "the key picture sent while stopped was taken";
}

TEST_F(PicturesE2ETest, FirstPictureOfEachStreamIsReportedOnce)
{
    startStream(*desktop, "1.0.5", 1920, 1080);
    H264Encoder encoder(1920, 1080, 60);
    TestPattern pattern(1920, 1080);
    for (int i = 0; i < 3; ++i)
        desktop->sendH264Picture(encoder.encode(pattern.frame(i).data()));
    auto events = codecEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["action"], "H264[0]_1920x1080");
    EXPECT_EQ(events[0]["value"], "900");
    EXPECT_FALSE(events[0]["label"].empty());

    // The next stream is reported again; its description survives from the last one.
    desktop->sendText("startStream");
    desktop->sendH264Picture(encoder.encode(pattern.frame(3).data()));
    desktop->sendH264Picture(encoder.encode(pattern.frame(4).data()));
    events = codecEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["action"], "H264[0]_1920x1080");

    // A "Version:" between "startStream" and the first picture: no report for that stream.
    desktop->sendText("startStream");
    desktop->sendText("Version:2.1 os:14.2 hw:MacBookPro18,1 protocol:1.0.5 h264:1");
    desktop->sendH264Picture(encoder.encode(pattern.frame(5).data()));
    EXPECT_EQ(codecEvents().size(), 2u);

    // JPEG: the size index is part of the action.
    desktop->sendText("sizeIndex:2");
    desktop->sendText("startStream");
    desktop->sendJpegPicture(jpegPicture(640, 480));
    events = codecEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2]["value"], "901");
    EXPECT_TRUE(events[2]["action"].starts_with("JPEG[2]_")) << events[2]["action"];
}

// The desktop's cursor is drawn at its own pixel size with its hot spot on
// the mapped point; it follows, keeps its image, hides and shows.
TEST_F(PicturesE2ETest, CursorSitsAtItsHotSpot)
{
    startStream(*desktop, "1.0.5", 1920, 1080);
    ASSERT_TRUE(blackShown());
    const std::uint32_t red = 0xffff0000u;
    auto isRed = [&](const Snapshot& s, int x, int y) { return distance(s.at(x, y), red) <= 40; };
    auto cursorAt = [&](int left, int top) {
        return [=](const Snapshot& s) {
            return isRed(s, left, top) && isRed(s, left + 15, top + 15) && isRed(s, left + 8, top + 8) &&
                   (left == 0 || isDark(s.at(left - 1, top + 8))) && isDark(s.at(left + 16, top + 8)) &&
                   isDark(s.at(left + 8, top - 1)) && isDark(s.at(left + 8, top + 16));
        };
    };
    auto position = [](double x, double y, double hx, double hy, bool withImage) {
        plist::Value e = plist::Value::dictionary(
            {{"eventName", "CursorPosChanged"}, {"x", x}, {"y", y}, {"hotSpotX", hx}, {"hotSpotY", hy}});
        if (withImage) {
            auto bmp = solidBMP(16, 16, 0xff0000);
            e.set("cursorData", plist::Value(plist::Data(bmp.begin(), bmp.end())));
        }
        return e;
    };

    // (0.5, 0.5) of a 1920×1080 picture in 1024×768 is (512, 384); the hot spot (4, 4) moves the image up and left.
    desktop->sendEvent(position(0.5, 0.5, 4, 4, true));
    EXPECT_TRUE(waitForPixels(cursorAt(508, 380))) << "the cursor is not at (508, 380)";

    // Without an image the last one is used; (0, 0) of the picture is (0, 96).
    desktop->sendEvent(position(0.0, 0.0, 0, 0, false));
    EXPECT_TRUE(waitForPixels(cursorAt(0, 96))) << "the cursor did not follow with its image";

    // x = -1: off this display.
    desktop->sendEvent(position(-1, 0.5, 0, 0, false));
    EXPECT_TRUE(blackShown()) << "the cursor did not hide";
    desktop->sendEvent(position(0.25, 0.5, 0, 0, false));
    EXPECT_TRUE(waitForPixels(cursorAt(256, 384)));

    desktop->sendEvent(plist::Value::dictionary({{"eventName", "CursorHidden"}}));
    EXPECT_TRUE(blackShown());
    desktop->sendEvent(plist::Value::dictionary({{"eventName", "CursorShown"}}));
    EXPECT_TRUE(waitForPixels(cursorAt(256, 384)));
    desktop->sendEvent(plist::Value::dictionary({{"eventName", "ScreenLocked"}}));
    EXPECT_TRUE(blackShown());
    desktop->sendEvent(plist::Value::dictionary({{"eventName", "ScreenUnlocked"}}));
    EXPECT_TRUE(waitForPixels(cursorAt(256, 384)));
}

} // namespace
} // namespace vell::e2e
