// The display layer against bare libavcodec decoding the same 1920 × 1080
// H.264 samples from the test desktop, side by side in one run: each figure
// is the median of kPairs paired runs (bare, then the layer), with the range.
//   layer      decoded pictures a second through a 1920 × 1080 layer no
//              window paints (every picture converted), / bare  goal >= 0.95
//   window     decode + convert + paint into a 1280 × 800 window (offscreen
//              Qt), pictures a second, / bare                goal >= 0.9
//   main       main-thread CPU time per painted picture     goal <= 0.5 ms
//   latency    enqueue -> painted, one picture at a time, against bare
//              decoding paced the same way (one picture at a time, handed to
//              a decode thread): median <= bare + 1 ms, p99 <= bare p99 + 2 ms;
//              in the 1280 × 800 window, and in a 1920 × 1080 one (no scaling)
//   memory     resident size over 600 pictures through the window: no growth
// CPU time per picture (all threads) is given for each side. Decoder set-up
// (opening the decoder and the first key frame) is outside the timed part on
// both sides.
#include "bench/BenchSupport.h"
#include "platform/media/AVSampleBufferDisplayLayer.h"

#include "desktop/PictureEncoder.h"
#include "desktop/TestPattern.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScopedOverrides.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/qt/QtMainQueueDriver.h"
#include "platform/ui/qt/QtPainter.h"
#include "platform/ui/qt/QtWindowHost.h"
#include "tests/platform/media/MediaSamples.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace media;
using namespace vell::testing;
using Clock = std::chrono::steady_clock;

namespace {

using vell::bench::percentile;
using vell::bench::residentKiB;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kWindowW = 1280, kWindowH = 800;
constexpr int kDistinct = 120;  // two key-frame intervals, so the stream can loop
constexpr int kPictures = 240;  // timed pictures a run
constexpr int kPairs = 11;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double cpuMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Spread {
    double median, low, high;
};

Spread spread(const std::vector<double>& v)
{
    return {percentile(v, 0.5), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

void report(const char* what, const std::vector<double>& v, const char* goal)
{
    Spread s = spread(v);
    std::printf("  %-44s median %8.3f  range %8.3f .. %8.3f   %s\n", what, s.median, s.low, s.high, goal);
}

// Desktop-like content: the still bars and a textured band that scrolls, so
// that P pictures carry real motion.
std::vector<std::uint32_t> benchFrame(const TestPattern& pattern, int index)
{
    std::vector<std::uint32_t> pixels = pattern.frame(index);
    int top = TestPattern::barsBottom(kHeight) / 2;
    for (int y = top; y < top + kHeight / 4; ++y)
        for (int x = 0; x < kWidth; ++x) {
            unsigned v = unsigned((x + index * 12) * 2654435761u ^ unsigned(y * 40503)) >> 24;
            pixels[std::size_t(y) * kWidth + x] = 0xFF000000u | (v << 16) | ((v * 3 & 0xFF) << 8) | (255 - v);
        }
    return pixels;
}

const std::vector<CMSampleBufferRef>& stream()
{
    static const std::vector<CMSampleBufferRef> samples = [] {
        std::vector<CMSampleBufferRef> s;
        H264Encoder encoder(kWidth, kHeight, 60);
        TestPattern pattern(kWidth, kHeight);
        H264Samples maker;
        for (int i = 0; i < kDistinct; ++i)
            s.push_back(maker.make(encoder.encode(benchFrame(pattern, i).data())));
        return s;
    }();
    return samples;
}

const CMSampleBufferRef& sampleAt(int i)
{
    return stream()[std::size_t(i) % stream().size()];
}

struct Run {
    double wallMs = 0;
    double cpuMs = 0;              // all threads
    std::vector<double> latencies;  // per picture, ms
};

// Bare libavcodec with the layer's decoder settings.
class BareDecoder {
public:
    BareDecoder()
    {
        av_log_set_level(AV_LOG_QUIET);
        const auto& sets = stream()[0]->formatDescription()->parameterSets();
        std::vector<std::uint8_t> avcC{1, sets[0][1], sets[0][2], sets[0][3], 0xFF, 0xE1};
        for (int i = 0; i < 2; ++i) {
            if (i == 1)
                avcC.push_back(1);
            avcC.push_back(std::uint8_t(sets[i].size() >> 8));
            avcC.push_back(std::uint8_t(sets[i].size()));
            avcC.insert(avcC.end(), sets[i].begin(), sets[i].end());
        }
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        c_ = avcodec_alloc_context3(codec);
        c_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        c_->thread_count = 1;
        c_->thread_type = FF_THREAD_SLICE;
        c_->extradata = static_cast<std::uint8_t*>(av_mallocz(avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(c_->extradata, avcC.data(), avcC.size());
        c_->extradata_size = int(avcC.size());
        avcodec_open2(c_, codec, nullptr);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        decode(sampleAt(0));  // set-up: the first key frame
    }
    ~BareDecoder()
    {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&c_);
    }
    bool decode(const CMSampleBufferRef& s)
    {
        const CMBlockBufferRef& b = s->dataBuffer();
        av_new_packet(packet_, int(b->dataLength()));
        std::memcpy(packet_->data, b->data(), b->dataLength());
        avcodec_send_packet(c_, packet_);
        av_packet_unref(packet_);
        bool ok = avcodec_receive_frame(c_, frame_) == 0;
        av_frame_unref(frame_);
        return ok;
    }

private:
    AVCodecContext* c_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

// As fast as it goes, on this thread.
Run bareDecode(int pictures)
{
    BareDecoder decoder;
    Run run;
    double cpu0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    auto start = Clock::now();
    for (int i = 1; i <= pictures; ++i)
        decoder.decode(sampleAt(i));
    run.wallMs = ms(Clock::now() - start);
    run.cpuMs = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    return run;
}

// One picture at a time on a decode thread of its own, handed over the way
// the layer's are: the time from the hand-over to the decoded picture.
Run bareDecodePaced(int pictures)
{
    BareDecoder decoder;
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0, done = 0;
    Clock::time_point handed, decoded;
    std::thread thread([&] {
        for (int i = 1; i <= pictures; ++i) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return next >= i; });
            lock.unlock();
            decoder.decode(sampleAt(i));
            lock.lock();
            decoded = Clock::now();
            done = i;
            changed.notify_all();
        }
    });
    Run run;
    for (int i = 1; i <= pictures; ++i) {
        std::unique_lock lock(mutex);
        handed = Clock::now();
        next = i;
        changed.notify_all();
        changed.wait(lock, [&] { return done >= i; });
        run.latencies.push_back(ms(decoded - handed));
    }
    thread.join();
    return run;
}

// Runs the main queue (and Qt's events, once a window exists) until done,
// sleeping between events as the application's loop does; a slow timer
// wakes the loop for the deadline.
bool spin(const std::function<bool()>& done, bool qt)
{
    auto deadline = Clock::now() + std::chrono::seconds(60);
    if (!qt)
        return dispatch::runMainUntil(done, std::chrono::seconds(60));
    QTimer watchdog;
    watchdog.start(50);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Feeds samples 1..pictures as fast as the layer admits them, from its
// ready block on the main queue.
void feed(AVSampleBufferDisplayLayer& layer, int pictures, int& fed)
{
    fed = 0;
    layer.requestMediaDataWhenReady([&layer, &fed, pictures] {
        while (fed < pictures && layer.isReadyForMoreMediaData())
            layer.enqueueSampleBuffer(sampleAt(1 + fed++));
    });
}

// A layer no window paints: every decoded picture is converted.
Run layerAlone(int pictures)
{
    // The desktop's own size on a screen of that size: converted, not scaled.
    ui::ScopedScreenOverride screen(ui::Size{kWidth, kHeight});
    auto layer = AVSampleBufferDisplayLayer::create();
    layer->setBounds(ui::Rect(0, 0, kWidth, kHeight));
    layer->enqueueSampleBuffer(sampleAt(0));  // set-up
    layer->waitForPresentedFrameCount(1, std::chrono::seconds(10));

    Run run;
    int fed = 0;
    double cpu0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    auto start = Clock::now();
    feed(*layer, pictures, fed);
    if (!spin([&] { return layer->presentedFrameCount() == std::uint64_t(pictures) + 1; }, false))
        std::printf("  !! %llu of %d shown\n", (unsigned long long)layer->presentedFrameCount(), pictures);
    run.wallMs = ms(layer->lastPresentedFrame().presented - start);
    run.cpuMs = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    layer->stopRequestingMediaData();
    return run;
}

// Drawn after the display layer in every paint: which picture the paint
// showed, and when.
class PaintProbe : public ui::Layer {
public:
    explicit PaintProbe(AVSampleBufferDisplayLayer& layer) : layer_(layer) {}
    void drawInContext(ui::Painter&) override
    {
        PresentedFrame shown = layer_.lastPresentedFrame();
        if (shown.count != last.count) {
            last = shown;
            lastPaint = Clock::now();
            ++painted;
            if (recordLatency) {
                latencies.push_back(ms(lastPaint - shown.enqueued));
                decodeParts.push_back(ms(shown.decoded - shown.enqueued));
                convertParts.push_back(ms(shown.presented - shown.decoded));
                paintParts.push_back(ms(lastPaint - shown.presented));
            }
        }
    }

    PresentedFrame last;
    Clock::time_point lastPaint;
    int painted = 0;
    bool recordLatency = false;
    std::vector<double> latencies;
    // enqueue -> decoded -> converted -> painted
    std::vector<double> decodeParts, convertParts, paintParts;

private:
    AVSampleBufferDisplayLayer& layer_;
};

// The display screen's shape: a full-screen window, a view, the display
// layer over all of it.
struct WindowedLayer {
    ui::WindowPtr window;
    AVSampleBufferDisplayLayerPtr layer = AVSampleBufferDisplayLayer::create();
    std::shared_ptr<PaintProbe> probe = std::make_shared<PaintProbe>(*layer);
    ui::qt::QtWindowHost* host = nullptr;

    explicit WindowedLayer(int width = kWindowW, int height = kWindowH)
    {
        ui::Screen::mainScreen().overrideSize(ui::Size{double(width), double(height)});
        window = ui::Window::create({0, 0, double(width), double(height)});
        auto view = ui::View::create({0, 0, double(width), double(height)});
        layer->setFrame(view->bounds());
        view->layer()->addSublayer(layer);
        probe->setFrame({0, 0, 1, 1});
        view->layer()->addSublayer(probe);
        window->addSubview(view);
        window->makeKeyAndVisible();
        host = dynamic_cast<ui::qt::QtWindowHost*>(window->host());
        spin([&] { return host && host->isExposed() && host->paintCount() > 0; }, true);
        layer->enqueueSampleBuffer(sampleAt(0));  // set-up
        spin([&] { return probe->painted >= 1; }, true);
    }
};

struct WindowRun {
    Run run;
    int painted = 0;
    double mainCpuMs = 0;
};

WindowRun layerInWindow(int pictures)
{
    WindowedLayer w;
    WindowRun result;
    int fed = 0;
    int painted0 = w.probe->painted;
    std::uint64_t skipped0 = w.layer->skippedFrameCount(), presented0 = w.layer->presentedFrameCount();
    double cpu0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID), main0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    auto start = Clock::now();
    feed(*w.layer, pictures, fed);
    // Every picture decoded, and the newest of them painted.
    bool ok = spin(
        [&] {
            std::uint64_t decoded = w.layer->presentedFrameCount() - presented0 + w.layer->skippedFrameCount() - skipped0;
            return decoded == std::uint64_t(pictures) && w.probe->last.count == w.layer->presentedFrameCount();
        },
        true);
    if (!ok)
        std::printf("  !! window run did not finish\n");
    result.run.wallMs = ms(w.probe->lastPaint - start);
    result.run.cpuMs = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    result.mainCpuMs = cpuMs(CLOCK_THREAD_CPUTIME_ID) - main0;
    result.painted = w.probe->painted - painted0;
    w.layer->stopRequestingMediaData();
    return result;
}

// One picture at a time, as a paced stream has it: enqueue -> painted.
Run windowLatency(int pictures, int width, int height)
{
    WindowedLayer w(width, height);
    w.probe->recordLatency = true;
    for (int i = 1; i <= pictures; ++i) {
        int before = w.probe->painted;
        w.layer->enqueueSampleBuffer(sampleAt(i));
        if (!spin([&] { return w.probe->painted > before; }, true))
            break;
    }
    Run run;
    run.latencies = w.probe->latencies;
    std::printf("    %dx%d: median decode %.2f, convert %.2f, hand-over and paint %.2f ms\n", width, height,
                percentile(w.probe->decodeParts, 0.5), percentile(w.probe->convertParts, 0.5),
                percentile(w.probe->paintParts, 0.5));
    return run;
}

void memory()
{
    WindowedLayer w;
    int fed = 0;
    auto through = [&](int pictures) {
        std::uint64_t seen = w.layer->presentedFrameCount() + w.layer->skippedFrameCount();
        feed(*w.layer, pictures, fed);
        spin([&] { return w.layer->presentedFrameCount() + w.layer->skippedFrameCount() >= seen + pictures; }, true);
        w.layer->stopRequestingMediaData();
    };
    through(300);  // fills the pools
    long first = residentKiB();
    through(600);
    long last = residentKiB();
    std::printf("  memory over 600 pictures: resident %.1f MiB, then %.1f MiB (%.2f KiB a picture; goal: none)\n",
                double(first) / 1024, double(last) / 1024, double(last - first) / 600);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ui::qt::installGraphicsBackend();
    // A full-screen window on a 1280 × 800 screen at scale 1.
    ui::ScopedScreenOverride screen(ui::Size{kWindowW, kWindowH}, 1.0);
    stream();
    std::printf("H.264 %dx%d, %d pictures a run, %d paired runs\n", kWidth, kHeight, kPictures, kPairs);

    std::vector<double> aloneRatio, bareCpu, aloneCpu;
    for (int pair = 0; pair < kPairs; ++pair) {
        Run bare = bareDecode(kPictures);
        Run layer = layerAlone(kPictures);
        aloneRatio.push_back(bare.wallMs / layer.wallMs);
        bareCpu.push_back(bare.cpuMs / kPictures);
        aloneCpu.push_back(layer.cpuMs / kPictures);
    }

    // From here the Qt loop drives the main queue.
    ui::qt::QtMainQueueDriver driver;
    ui::qt::installWindowHosts(ui::qt::QtWindowHost::Presentation::Windowed);
    std::vector<double> windowRatio, windowCpu, mainPerPaint, paintedShare, bareCpu2;
    std::vector<double> medianOver, p99Over, layerMedian, layerP99, bareMedian, bareP99;
    std::vector<double> fullMedianOver, fullP99Over;
    for (int pair = 0; pair < kPairs; ++pair) {
        Run bare = bareDecode(kPictures);
        WindowRun win = layerInWindow(kPictures);
        windowRatio.push_back(bare.wallMs / win.run.wallMs);
        bareCpu2.push_back(bare.cpuMs / kPictures);
        windowCpu.push_back(win.run.cpuMs / kPictures);
        mainPerPaint.push_back(win.mainCpuMs / std::max(1, win.painted));
        paintedShare.push_back(double(win.painted) / kPictures);

        Run paced = bareDecodePaced(kPictures);
        Run latency = windowLatency(kPictures, kWindowW, kWindowH);
        double bm = percentile(paced.latencies, 0.5), bp = percentile(paced.latencies, 0.99);
        double lm = percentile(latency.latencies, 0.5), lp = percentile(latency.latencies, 0.99);
        bareMedian.push_back(bm);
        bareP99.push_back(bp);
        layerMedian.push_back(lm);
        layerP99.push_back(lp);
        medianOver.push_back(lm - bm);
        p99Over.push_back(lp - bp);
        Run full = windowLatency(kPictures, kWidth, kHeight);
        fullMedianOver.push_back(percentile(full.latencies, 0.5) - bm);
        fullP99Over.push_back(percentile(full.latencies, 0.99) - bp);
    }

    std::printf("\nthroughput\n");
    report("layer alone 1920x1080 / bare (pictures a second)", aloneRatio, "goal >= 0.95");
    report("window 1280x800 / bare (pictures a second)", windowRatio, "goal >= 0.9");
    std::printf("CPU time per picture, all threads (ms)\n");
    report("bare decode", bareCpu, "");
    report("layer alone, 1920x1080 (every picture converted)", aloneCpu, "");
    report("bare decode (window pairs)", bareCpu2, "");
    report("window (decode, convert painted, paint)", windowCpu, "");
    std::printf("main thread\n");
    report("CPU time per painted picture (ms)", mainPerPaint, "goal <= 0.5");
    report("share of decoded pictures painted", paintedShare, "");
    std::printf("latency enqueue -> painted, one picture at a time, 1280x800 window (ms)\n");
    report("layer median", layerMedian, "");
    report("bare decode median (paced)", bareMedian, "");
    report("layer median - bare median", medianOver, "goal <= 1");
    report("layer p99", layerP99, "");
    report("bare decode p99 (paced)", bareP99, "");
    report("layer p99 - bare p99", p99Over, "goal <= 2");
    std::printf("the same in a 1920x1080 window (converted, not scaled)\n");
    report("layer median - bare median", fullMedianOver, "goal <= 1");
    report("layer p99 - bare p99", fullP99Over, "goal <= 2");
    memory();
    return 0;
}
