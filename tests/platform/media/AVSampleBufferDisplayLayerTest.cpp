// The display layer with real streams from the test desktop's encoders.
#include "platform/media/AVSampleBufferDisplayLayer.h"

#include "desktop/PictureEncoder.h"
#include "desktop/TestPattern.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScopedOverrides.h"
#include "platform/ui/qt/QtPainter.h"
#include "tests/platform/media/MediaSamples.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace media;
using namespace std::chrono_literals;
using namespace vell::testing;

namespace {

// Waits that should succeed use this long limit; they return as soon as the condition holds, so it
// costs time only when something is stuck.
constexpr auto kDeadline = 10s;

// Samples of an H.264 stream of the test pattern; picture i is due at i/60 s.
std::vector<CMSampleBufferRef> h264Samples(int width, int height, int count, int keyInterval = 60)
{
    H264Encoder::Options options;
    options.keyFrameInterval = keyInterval;
    // One encoder serves the whole stream, since the pictures between key frames are coded against
    // earlier ones.
    H264Encoder encoder(width, height, 30, options);
    TestPattern pattern(width, height);
    H264Samples maker;
    std::vector<CMSampleBufferRef> samples;
    for (int i = 0; i < count; ++i) {
        CMSampleBufferRef sample = maker.make(encoder.encode(pattern.frame(i).data()), CMTimeMake(i, 60));
        // ASSERT_TRUE returns without a value and would not compile in a function that returns a
        // vector. A failed sample is therefore reported here and still stored, which keeps index i
        // equal to picture i.
        EXPECT_TRUE(sample) << "picture " << i;
        samples.push_back(sample);
    }
    return samples;
}

CMSampleBufferRef jpegSample(int width, int height, int frame = 0)
{
    std::vector<std::uint32_t> pixels = TestPattern(width, height).frame(frame);
    // The call is qualified because this function hides the helper of the same name in
    // vell::testing.
    return vell::testing::jpegSample(encodeJpeg(pixels.data(), width, height), width, height);
}

// Offers a sample the way the device does once the layer is ready.
void offer(AVSampleBufferDisplayLayer& layer, const CMSampleBufferRef& sample)
{
    // The wait is needed because a layer that is not ready drops what it is given, and a test
    // counting pictures would then wait in vain.
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!layer.isReadyForMoreMediaData()) {
        // ASSERT_LT leaves offer() alone; the calling test goes on without this sample, already
        // marked as failed.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "layer never ready";
        std::this_thread::sleep_for(1ms);
    }
    layer.enqueueSampleBuffer(sample);
}

void offerAll(AVSampleBufferDisplayLayer& layer, const std::vector<CMSampleBufferRef>& samples)
{
    for (const auto& s : samples)
        offer(layer, s);
}

// What the view tree paints for the layer, width × height pixels at scale 1.
std::vector<std::uint32_t> render(AVSampleBufferDisplayLayer& layer, int width, int height)
{
    // The backend has to be installed before graphicsBackend() is used below.
    ui::qt::installGraphicsBackend();
    ui::Image image(width, height, 1.0, {});
    {
        // The inner block ends the painter's life before the pixels are read, so that drawing is
        // complete by then.
        auto painter = ui::graphicsBackend()->beginPainting(image);
        ui::renderLayerContents(*painter, layer);
    }
    return std::vector<std::uint32_t>(image.pixels(), image.pixels() + std::size_t(width) * height);
}

AVSampleBufferDisplayLayerPtr layerOfSize(int width, int height)
{
    auto layer = AVSampleBufferDisplayLayer::create();
    layer->setBounds(ui::Rect(0, 0, width, height));
    return layer;
}

// The bars of the pattern in the picture's rect of the painted layer, and black outside it.
void expectPatternShown(AVSampleBufferDisplayLayer& layer, int width, int height, PixelRect rect,
                        int tolerance = 40)
{
    std::vector<std::uint32_t> pixels = render(layer, width, height);
    auto at = [&](int x, int y) { return pixels[std::size_t(y) * width + x]; };
    // Samples halfway down the bars, away from the rest of the pattern below them.
    int y = rect.y + TestPattern::barsBottom(rect.height) / 2;
    for (int bar = 0; bar < TestPattern::kBars; ++bar) {
        // Takes the middle of a bar, where blur from scaling and compression at its edges does not
        // reach: bar 0 is read at 1/(2 * kBars) of the picture's width, bar 1 at 3/(2 * kBars).
        int x = rect.x + (2 * bar + 1) * rect.width / (2 * TestPattern::kBars);
        SCOPED_TRACE("bar " + std::to_string(bar));
        // The reference colour comes from a pattern 100 pixels wide for each bar, so its x is
        // independent of the picture's size. The tolerance allows for lossy coding and colour
        // conversion.
        EXPECT_LE(colorDistance(at(x, y), TestPattern::barColor(bar * 100, TestPattern::kBars * 100)), tolerance);
    }
    // The bands hold no decoded pixels, so they must be exactly opaque black. Testing the pixel
    // right beside the picture catches a rect that is off by one on that side.
    if (rect.x > 0) {
        EXPECT_EQ(at(0, height / 2), 0xFF000000u);
        EXPECT_EQ(at(rect.x - 1, height / 2), 0xFF000000u);
        EXPECT_EQ(at(width - 1, height / 2), 0xFF000000u);
    }
    if (rect.y > 0) {
        EXPECT_EQ(at(width / 2, 0), 0xFF000000u);
        EXPECT_EQ(at(width / 2, rect.y - 1), 0xFF000000u);
        EXPECT_EQ(at(width / 2, height - 1), 0xFF000000u);
    }
}

} // namespace

TEST(AVSampleBufferDisplayLayer, ShowsEveryPictureOfAnH264Stream)
{
    auto layer = layerOfSize(322, 182);
    std::vector<PresentedFrame> presented;
    // The handler may run on another thread than the test, so the list is guarded at both ends.
    std::mutex mutex;
    layer->setFramePresentedHandler([&](const PresentedFrame& f) {
        std::lock_guard lock(mutex);
        presented.push_back(f);
    });
    // 322 × 182 is no whole number of macroblocks: the decoder's cropping counts.
    auto samples = h264Samples(322, 182, 40, 15);
    offerAll(*layer, samples);
    ASSERT_TRUE(layer->waitForPresentedFrameCount(samples.size(), kDeadline))
        << layer->presentedFrameCount() << " shown, " << layer->failedSampleCount() << " failed";
    // Reaching the count does not show that nothing follows. Once the layer is idle, the equality
    // below also rules out extra pictures.
    ASSERT_TRUE(layer->waitUntilIdle(kDeadline));
    EXPECT_EQ(layer->presentedFrameCount(), samples.size()) << "one picture out for each picture in";
    EXPECT_EQ(layer->failedSampleCount(), 0u);
    VideoPictureRef picture = layer->currentPicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 322);
    EXPECT_EQ(picture->height(), 182);
    expectPatternShown(*layer, 322, 182, {0, 0, 322, 182});

    std::lock_guard lock(mutex);
    ASSERT_EQ(presented.size(), samples.size());
    for (std::size_t i = 0; i < presented.size(); ++i) {
        // The running count starts at 1 and follows the order of presentation. The two checks
        // after it tie the times of one picture together: enqueued, then decoded, then presented,
        // with equal times allowed.
        EXPECT_EQ(presented[i].count, i + 1);
        EXPECT_LE(presented[i].enqueued, presented[i].decoded);
        EXPECT_LE(presented[i].decoded, presented[i].presented);
    }
}

TEST(AVSampleBufferDisplayLayer, ShowsJpegAtTheCoveredPixels)
{
    // Exact decoder scales (half) and in-between sizes (converted once more).
    struct Case {
        // 320x180 is exactly half of the 640x360 picture. At a width of 500 the height would be
        // 281.25, which rounds to the 281 of the bounds, so that picture fills them without a
        // band.
        int width, height;
        PixelRect expected;
    } cases[] = {{640, 360, {0, 0, 640, 360}}, {320, 180, {0, 0, 320, 180}}, {500, 281, {0, 0, 500, 281}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto layer = layerOfSize(c.width, c.height);
        offer(*layer, jpegSample(640, 360));
        ASSERT_TRUE(layer->waitForPresentedFrameCount(1, kDeadline));
        VideoPictureRef picture = layer->currentPicture();
        EXPECT_EQ(picture->rect, c.expected);
        EXPECT_EQ(picture->width(), c.expected.width);
        // The source size stays that of the stream, whatever size the picture was converted to.
        EXPECT_EQ(picture->sourceWidth, 640);
        expectPatternShown(*layer, c.width, c.height, c.expected);
    }
}

TEST(AVSampleBufferDisplayLayer, AspectFitLeavesBlackBandsBothWays)
{
    // The first picture of a stream is a key frame, so this one sample can be shown by each new
    // layer without any other.
    auto samples = h264Samples(320, 180, 1);
    // In 400x400 the width is the limit: the picture grows by 1.25 to 400x225, which leaves 175
    // rows, and half of them, 87.5, becomes a top band of 87. In 600x180 the height is the limit:
    // the picture stays 320x180 with (600 - 320) / 2 = 140 columns on the left.
    struct Case {
        const char* name;
        int width, height;
        PixelRect expected;
    } cases[] = {
        {"taller bounds: bands above and below", 400, 400, {0, 87, 400, 225}},
        {"wider bounds: bands left and right", 600, 180, {140, 0, 320, 180}},
        {"same aspect: no bands", 640, 360, {0, 0, 640, 360}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto layer = layerOfSize(c.width, c.height);
        // The test sets no gravity, so this also pins the default.
        EXPECT_EQ(layer->videoGravity(), AVLayerVideoGravityResizeAspect);
        offer(*layer, samples[0]);
        ASSERT_TRUE(layer->waitForPresentedFrameCount(1, kDeadline));
        VideoPictureRef picture = layer->currentPicture();
        EXPECT_EQ(picture->rect, c.expected);
        EXPECT_EQ(picture->width(), c.expected.width) << "scaled once, to the covered pixels";
        expectPatternShown(*layer, c.width, c.height, c.expected);
    }
}

TEST(AVSampleBufferDisplayLayer, ConvertsForTheScreenScaleAndZoomAbove)
{
    // 400x300 points at scale 2 make a screen of 800x600 pixels.
    ui::ScopedScreenOverride screen(ui::Size{400, 300}, 2.0);
    auto zoomed = ui::Layer::create();
    auto layer = layerOfSize(200, 150);  // 4:3 bounds, 16:9 picture
    zoomed->addSublayer(layer);
    CMSampleBufferRef sample = h264Samples(320, 180, 1)[0];
    // At zoom 1.5 the layer covers 600x450 pixels. The 16:9 picture is 337.5 high there, rounded
    // to 338, and (450 - 337.5) / 2 puts it at row 56. At zoom 4 it covers 1600x1200, so the
    // picture takes 1600x900 from row 150.
    struct Case {
        double zoom;
        PixelRect place;
        int width, height;  // converted at
    } cases[] = {
        {1.5, {0, 56, 600, 338}, 600, 338},
        // Zoomed past what the 800-pixel screen shows: converted at most
        // 800 wide, the painter scales the visible part up.
        {4.0, {0, 150, 1600, 900}, 800, 450},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("zoom " + std::to_string(c.zoom));
        zoomed->setTransform(ui::Transform::makeScale(c.zoom, c.zoom));
        // The 200x150 bounds are multiplied by the zoom of the parent layer and the screen scale
        // of 2, hence 400 and 300 times the zoom.
        EXPECT_EQ(layer->coveredPixelSize(), (ui::Size{400 * c.zoom, 300 * c.zoom}));
        // Both cases use the same layer, whose count goes on, so the wait is for one more than
        // before. The sample is offered again because the size to convert to follows from the zoom
        // in force at that time.
        std::uint64_t shown = layer->presentedFrameCount();
        offer(*layer, sample);
        ASSERT_TRUE(layer->waitForPresentedFrameCount(shown + 1, kDeadline));
        VideoPictureRef picture = layer->currentPicture();
        EXPECT_EQ(picture->rect, c.place);
        EXPECT_EQ(picture->width(), c.width);
        EXPECT_EQ(picture->height(), c.height);
    }
}

TEST(AVSampleBufferDisplayLayer, FlushKeepsTheLastPictureAndFlushAndRemoveImageClearsIt)
{
    auto samples = h264Samples(160, 120, 10, 5);  // IDR pictures at 0 and 5
    auto layer = layerOfSize(160, 120);
    // Picture 0 is the IDR that 1 and 2 build on.
    offerAll(*layer, {samples[0], samples[1], samples[2]});
    ASSERT_TRUE(layer->waitForPresentedFrameCount(3, kDeadline));
    VideoPictureRef shown = layer->currentPicture();

    layer->flush();
    EXPECT_EQ(layer->currentPicture(), shown);
    // After a flush the references are gone: pictures wait for the next IDR.
    offerAll(*layer, {samples[3], samples[4]});
    // No new picture is expected, so there is no count to wait for. Idle means that samples 3 and
    // 4 have been dealt with, and the unchanged count then says something.
    ASSERT_TRUE(layer->waitUntilIdle(kDeadline));
    EXPECT_EQ(layer->presentedFrameCount(), 3u);
    EXPECT_EQ(layer->currentPicture(), shown);
    offerAll(*layer, {samples[5], samples[6]});
    // Three pictures from before the flush and samples 5 and 6 make five.
    ASSERT_TRUE(layer->waitForPresentedFrameCount(5, kDeadline));

    layer->flushAndRemoveImage();
    EXPECT_FALSE(layer->currentPicture());
    std::vector<std::uint32_t> pixels = render(*layer, 160, 120);
    // With the picture removed the layer still paints, as opaque black over its whole area.
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p == 0xFF000000u; }));
}

TEST(AVSampleBufferDisplayLayer, NotReadyMeansDropped)
{
    // A first picture that waits for its time on a stopped timebase holds the
    // layer up; what comes behind it fills the little room there is.
    CMTimebaseRef timebase;
    ASSERT_EQ(CMTimebaseCreateWithMasterClock(CMClockGetHostTimeClock(), &timebase), noErr);
    // A new timebase has rate 0, so it stays at zero until the test moves it.
    CMTimebaseSetTime(timebase, kCMTimeZero);
    auto layer = layerOfSize(64, 48);
    layer->setControlTimebase(timebase);
    CMSampleBufferRef marked = jpegSample(64, 48);
    std::size_t size = marked->dataBuffer()->dataLength();
    // The presentation time is 1 s, a full second ahead of the stopped timebase.
    CMSampleTimingInfo timing{CMTimeMake(1, 60), CMTimeMake(1, 1), kCMTimeInvalid};
    CMSampleBufferRef blocker;
    // The new sample shares the bytes and format of the marked one but not its mark for immediate
    // display, so it has to wait for its time.
    ASSERT_EQ(CMSampleBufferCreate(marked->dataBuffer(), true, marked->formatDescription(), 1, 1, &timing, 1, &size,
                                   &blocker),
              noErr);
    layer->enqueueSampleBuffer(blocker);

    // Only this thread enqueues, so an enqueue after a YES is admitted. Once
    // the layer stays at NO it is stalled for good.
    std::uint64_t admitted = 1;
    auto lastReady = std::chrono::steady_clock::now();
    // The layer may say NO for a moment while it moves samples along, so one NO is not enough. The
    // loop ends after 200 ms without a YES, and each admitted sample starts that time anew.
    while (std::chrono::steady_clock::now() - lastReady < 200ms) {
        if (layer->isReadyForMoreMediaData()) {
            layer->enqueueSampleBuffer(marked);
            ++admitted;
            lastReady = std::chrono::steady_clock::now();
        } else {
            std::this_thread::sleep_for(1ms);
        }
        // Bounds the loop: a layer that never filled up would otherwise keep the test running
        // forever.
        ASSERT_LT(admitted, 50u) << "the layer kept admitting samples";
    }
    for (int i = 0; i < 10; ++i)
        layer->enqueueSampleBuffer(marked);  // not ready: dropped
    EXPECT_EQ(layer->presentedFrameCount(), 0u);

    // Setting the timebase to 1 s makes the blocker due, and the samples behind it can follow.
    CMTimebaseSetTime(timebase, CMTimeMake(1, 1));
    ASSERT_TRUE(layer->waitForPresentedFrameCount(admitted, kDeadline));
    // A dropped sample that was shown after all could come after the admitted ones, so the exact
    // count is checked once the layer is idle.
    ASSERT_TRUE(layer->waitUntilIdle(kDeadline));
    EXPECT_EQ(layer->presentedFrameCount(), admitted) << "every admitted sample shown, none of the dropped";
    EXPECT_TRUE(layer->isReadyForMoreMediaData());
}

TEST(AVSampleBufferDisplayLayer, BadSamplesAreDroppedAndTheNextPictureShows)
{
    auto stream = h264Samples(160, 120, 2);
    // The format is taken from a good sample, so the H.264 cases below fail for their bytes and
    // not for their parameter sets.
    CMVideoFormatDescriptionRef h264Format = stream[0]->formatDescription();
    CMVideoFormatDescriptionRef jpegFormat;
    ASSERT_EQ(CMVideoFormatDescriptionCreate(kCMVideoCodecType_JPEG, 160, 120, nullptr, &jpegFormat), noErr);
    auto bytesOf = [](const CMSampleBufferRef& s) {
        const CMBlockBufferRef& b = s->dataBuffer();
        return std::vector<std::uint8_t>(b->data(), b->data() + b->dataLength());
    };
    auto sampleOf = [](const std::vector<std::uint8_t>& bytes, const CMVideoFormatDescriptionRef& format) {
        CMSampleBufferRef sample = sampleWithBytes(bytes, format);
        EXPECT_TRUE(sample);
        return sample;
    };
    std::vector<std::uint8_t> idr = bytesOf(stream[0]);
    std::vector<std::uint8_t> truncated(idr.begin(), idr.begin() + std::ptrdiff_t(idr.size() / 2));
    std::vector<std::uint8_t> garbage(idr.size());
    // The formula gives the same bytes in each run, so a failure can be repeated.
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = std::uint8_t(i * 37 + 11);
    // A 200-byte IDR unit (header 0x65) of garbage behind its length.
    std::vector<std::uint8_t> lengthPrefixedGarbage(garbage.begin(), garbage.begin() + 204);
    // The first four bytes are the big-endian length 200. The fifth is the unit's header and
    // counts as one of those 200.
    const std::uint8_t prefix[] = {0, 0, 0, 200, 0x65};
    std::copy(std::begin(prefix), std::end(prefix), lengthPrefixedGarbage.begin());
    std::vector<std::uint8_t> jpeg = bytesOf(jpegSample(160, 120));
    std::vector<std::uint8_t> truncatedJpeg(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2));

    struct Case {
        const char* name;
        CMSampleBufferRef sample;
    } cases[] = {
        {"H.264 unit cut short", sampleOf(truncated, h264Format)},
        {"H.264 garbage", sampleOf(garbage, h264Format)},
        {"IDR unit of garbage", sampleOf(lengthPrefixedGarbage, h264Format)},
        {"empty H.264 sample", sampleOf({}, h264Format)},
        {"JPEG of zero bytes", sampleOf({}, jpegFormat)},
        {"JPEG cut short", sampleOf(truncatedJpeg, jpegFormat)},
        {"JPEG garbage", sampleOf(garbage, jpegFormat)},
        {"JPEG bytes as H.264", sampleOf(jpeg, h264Format)},
        {"no format description", sampleOf(idr, nullptr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new layer for each case lets the counts below be exact: one failure and no picture.
        auto layer = AVSampleBufferDisplayLayer::create();
        offer(*layer, c.sample);
        // A bad sample presents nothing, so idleness is the sign that it has been handled.
        ASSERT_TRUE(layer->waitUntilIdle(kDeadline));
        EXPECT_EQ(layer->presentedFrameCount(), 0u);
        EXPECT_EQ(layer->failedSampleCount(), 1u);
        EXPECT_FALSE(layer->currentPicture());
        // The layer goes on: a good key frame after the bad sample shows.
        offer(*layer, stream[0]);
        // Recovery needs the key frame; a picture that refers to others would have nothing to
        // build on.
        EXPECT_TRUE(layer->waitForPresentedFrameCount(1, kDeadline));
    }
}

TEST(AVSampleBufferDisplayLayer, UnmarkedSampleWaitsForItsTimeOnTheControlTimebase)
{
    CMTimebaseRef timebase;
    ASSERT_EQ(CMTimebaseCreateWithMasterClock(CMClockGetHostTimeClock(), &timebase), noErr);
    CMTimebaseSetTime(timebase, kCMTimeZero);  // rate 0: time stands still
    auto layer = AVSampleBufferDisplayLayer::create();
    layer->setControlTimebase(timebase);
    EXPECT_EQ(layer->controlTimebase(), timebase);

    CMSampleBufferRef marked = jpegSample(64, 48);
    std::size_t size = marked->dataBuffer()->dataLength();
    // Duration 1/60 s, presentation time 1 s and no decode time.
    CMSampleTimingInfo timing{CMTimeMake(1, 60), CMTimeMake(1, 1), kCMTimeInvalid};
    CMSampleBufferRef later;
    ASSERT_EQ(CMSampleBufferCreate(marked->dataBuffer(), true, marked->formatDescription(), 1, 1, &timing, 1, &size,
                                   &later),
              noErr);
    offer(*layer, later);
    // This wait runs its full length in a passing test, so it is short instead of kDeadline.
    EXPECT_FALSE(layer->waitForPresentedFrameCount(1, 200ms)) << "due at 1 s on a timebase standing at 0";
    // The jump alone makes the sample due; the timebase still does not run.
    CMTimebaseSetTime(timebase, CMTimeMake(1, 1));
    EXPECT_TRUE(layer->waitForPresentedFrameCount(1, kDeadline));

    // A marked sample ignores the timebase.
    CMTimebaseSetTime(timebase, kCMTimeZero);
    offer(*layer, marked);
    // The timebase stands at 0 again, so nothing but the mark can bring up this second picture.
    EXPECT_TRUE(layer->waitForPresentedFrameCount(2, kDeadline));
}

TEST(AVSampleBufferDisplayLayer, OncePaintedOnlyThePictureAboutToBePaintedIsConverted)
{
    auto samples = h264Samples(160, 120, 12);
    auto layer = layerOfSize(160, 120);
    offer(*layer, samples[0]);
    ASSERT_TRUE(layer->waitForPresentedFrameCount(1, kDeadline));
    // Before this first paint the layer presents without waiting for one, as the wait above relies
    // on.
    render(*layer, 160, 120);  // from now on the paints set the pace
    offer(*layer, samples[1]);
    ASSERT_TRUE(layer->waitForPresentedFrameCount(2, kDeadline));

    // Picture 2 is not painted yet: the ten behind it are decoded, and all
    // but the newest are dropped unconverted.
    for (std::size_t i = 2; i < samples.size(); ++i)
        offer(*layer, samples[i]);
    // Idle includes the state where the newest picture is decoded but held until the next paint.
    ASSERT_TRUE(layer->waitUntilIdle(kDeadline));
    EXPECT_EQ(layer->presentedFrameCount(), 2u);
    // Samples 2 to 11 are ten pictures; nine are replaced by newer ones and number 11 is kept.
    EXPECT_EQ(layer->skippedFrameCount(), 9u);
    EXPECT_EQ(layer->failedSampleCount(), 0u);
    // samples[1], due at 1/60 s, is still the last one presented.
    EXPECT_EQ(layer->lastPresentedFrame().presentationTimeStamp, CMTimeMake(1, 60));

    // Its paint lets the newest through.
    render(*layer, 160, 120);
    ASSERT_TRUE(layer->waitForPresentedFrameCount(3, kDeadline));
    // The picture let through is number 11, due at 11/60 s, and not the next in order.
    EXPECT_EQ(layer->lastPresentedFrame().presentationTimeStamp, CMTimeMake(11, 60));
    ASSERT_TRUE(layer->waitUntilIdle(kDeadline));
    // One paint lets one picture through, and the nine skipped ones do not turn up later.
    EXPECT_EQ(layer->presentedFrameCount(), 3u);
    expectPatternShown(*layer, 160, 120, {0, 0, 160, 120});
}

TEST(AVSampleBufferDisplayLayer, TheReadyBlockRunsOnTheMainQueueAndMayEnqueue)
{
    auto samples = h264Samples(160, 120, 20);
    auto layer = layerOfSize(160, 120);
    std::size_t next = 0;
    int calls = 0;
    bool elsewhere = false;
    // The block holds references to the locals above, so requests are stopped before the test
    // returns.
    layer->requestMediaDataWhenReady([&] {
        ++calls;
        // Once true it stays true, so a single call off the main queue is enough to fail the check
        // below.
        elsewhere = elsewhere || !dispatch::mainQueue()->isCurrent();
        // Readiness is asked again before each sample, since a sample enqueued after a NO would be
        // lost while next had already moved past it.
        while (next < samples.size() && layer->isReadyForMoreMediaData())
            layer->enqueueSampleBuffer(samples[next++]);
    });
    EXPECT_EQ(calls, 0) << "never inside the request";
    // The test is itself the main thread: the main queue's blocks run while this call drives it,
    // so a plain wait for the count would never let the ready block run.
    ASSERT_TRUE(dispatch::runMainUntil([&] { return layer->presentedFrameCount() == samples.size(); }, kDeadline))
        << next << " enqueued, " << layer->presentedFrameCount() << " shown";
    EXPECT_FALSE(elsewhere);
    EXPECT_GT(calls, 1) << "room that opens asks again";

    layer->stopRequestingMediaData();
    int before = calls;
    offer(*layer, samples[0]);
    // The condition never holds, so the main queue runs for the full 50 ms and a block still
    // pending would get its chance to be counted.
    dispatch::runMainUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(calls, before) << "no block after stopRequestingMediaData()";
}
