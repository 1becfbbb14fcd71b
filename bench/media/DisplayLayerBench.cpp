// The display layer against bare decode loops of the same 1920 × 1080 samples
// from the test desktop, in one run:
//   throughput  pictures decoded and shown per second, layer / bare (goal >= 0.9)
//   latency     enqueue -> shown, median and p99, against the bare decode time
//               of a picture (goal <= 1.2 x bare + 2 ms)
//   memory      resident size while 600 pictures stream (goal: no growth a picture)
#include "platform/media/AVSampleBufferDisplayLayer.h"

#include "platform/ui/Screen.h"
#include "desktop/DesktopWire.h"
#include "tests/support/DevicePictureReader.h"
#include "desktop/PictureEncoder.h"
#include "desktop/TestPattern.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

using namespace media;
using namespace vell::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kDistinct = 120;    // two key-frame intervals, so the stream can loop
constexpr int kStreamed = 600;
constexpr int kRounds = 3;
constexpr int kWarm = 300;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

long residentKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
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

struct Stream {
    std::vector<CMSampleBufferRef> samples;
    std::size_t bytes = 0;
};

const Stream& h264Stream()
{
    static const Stream stream = [] {
        Stream s;
        H264Encoder encoder(kWidth, kHeight, 60);
        TestPattern pattern(kWidth, kHeight);
        DevicePictureReader reader;
        for (int i = 0; i < kDistinct; ++i) {
            std::vector<std::uint8_t> data = h264PictureData(encoder.encode(benchFrame(pattern, i).data()));
            s.bytes += data.size();
            s.samples.push_back(reader.h264(data.data(), std::uint32_t(data.size())));
        }
        return s;
    }();
    return stream;
}

const Stream& jpegStream()
{
    static const Stream stream = [] {
        Stream s;
        TestPattern pattern(kWidth, kHeight);
        DevicePictureReader reader;
        for (int i = 0; i < 30; ++i) {
            std::vector<std::uint32_t> pixels = benchFrame(pattern, i);
            std::vector<std::uint8_t> data = jpegPictureData(encodeJpeg(pixels.data(), kWidth, kHeight, 85));
            s.bytes += data.size();
            s.samples.push_back(reader.jpeg(data.data(), std::uint32_t(data.size()), kWidth, kHeight));
        }
        return s;
    }();
    return stream;
}

const std::uint8_t* bytesOf(const CMSampleBufferRef& s)
{
    return s->dataBuffer()->data();
}

std::size_t sizeOf(const CMSampleBufferRef& s)
{
    return s->dataBuffer()->dataLength();
}

// Bare libavcodec: the same decoder settings the layer uses, one picture at a
// time; returns the decode time of each picture.
std::vector<double> bareH264(const Stream& stream, int pictures)
{
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c->thread_count = 1;
    c->thread_type = FF_THREAD_SLICE;
    const auto& sets = stream.samples[0]->formatDescription()->parameterSets();
    std::vector<std::uint8_t> avcC{1, sets[0][1], sets[0][2], sets[0][3], 0xFF, 0xE1};
    for (int i = 0; i < 2; ++i) {
        if (i == 1)
            avcC.push_back(1);
        avcC.push_back(std::uint8_t(sets[i].size() >> 8));
        avcC.push_back(std::uint8_t(sets[i].size()));
        avcC.insert(avcC.end(), sets[i].begin(), sets[i].end());
    }
    c->extradata = static_cast<std::uint8_t*>(av_mallocz(avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(c->extradata, avcC.data(), avcC.size());
    c->extradata_size = int(avcC.size());
    avcodec_open2(c, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<double> times;
    for (int i = 0; i < pictures; ++i) {
        const auto& s = stream.samples[std::size_t(i) % stream.samples.size()];
        auto start = Clock::now();
        av_new_packet(packet, int(sizeOf(s)));
        std::memcpy(packet->data, bytesOf(s), sizeOf(s));
        avcodec_send_packet(c, packet);
        av_packet_unref(packet);
        if (avcodec_receive_frame(c, frame) == 0)
            times.push_back(ms(Clock::now() - start));
        av_frame_unref(frame);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return times;
}

std::vector<double> bareJpeg(const Stream& stream, int pictures)
{
    tjhandle handle = tjInitDecompress();
    std::vector<std::uint32_t> pixels(std::size_t(kWidth) * kHeight);
    std::vector<double> times;
    for (int i = 0; i < pictures; ++i) {
        const auto& s = stream.samples[std::size_t(i) % stream.samples.size()];
        auto start = Clock::now();
        if (tjDecompress2(handle, bytesOf(s), static_cast<unsigned long>(sizeOf(s)),
                          reinterpret_cast<unsigned char*>(pixels.data()), kWidth, 0, kHeight, TJPF_BGRA, 0) == 0)
            times.push_back(ms(Clock::now() - start));
    }
    tjDestroy(handle);
    return times;
}

AVSampleBufferDisplayLayerPtr fullScreenLayer()
{
    ui::Screen::mainScreen().overrideSize(ui::Size{kWidth, kHeight});
    auto layer = AVSampleBufferDisplayLayer::create();
    layer->setBounds(ui::Rect(0, 0, kWidth, kHeight));
    CMTimebaseRef timebase;
    CMTimebaseCreateWithMasterClock(CMClockGetHostTimeClock(), &timebase);
    CMTimebaseSetTime(timebase, kCMTimeZero);
    CMTimebaseSetRate(timebase, 1.0);
    layer->setControlTimebase(timebase);
    return layer;
}

// As fast as the layer admits samples: the wall time until all are shown.
double layerThroughputMs(const Stream& stream, int pictures)
{
    auto layer = fullScreenLayer();
    std::mutex mutex;
    std::condition_variable room;
    layer->requestMediaDataWhenReady([&] {
        std::lock_guard lock(mutex);
        room.notify_one();
    });
    auto start = Clock::now();
    for (int i = 0; i < pictures; ++i) {
        std::unique_lock lock(mutex);
        room.wait(lock, [&] { return layer->isReadyForMoreMediaData(); });
        lock.unlock();
        layer->enqueueSampleBuffer(stream.samples[std::size_t(i) % stream.samples.size()]);
    }
    layer->waitForPresentedFrameCount(std::uint64_t(pictures), std::chrono::seconds(60));
    double elapsed = ms(Clock::now() - start);
    layer->stopRequestingMediaData();
    if (layer->presentedFrameCount() != std::uint64_t(pictures))
        std::printf("  !! %llu of %d pictures shown\n", (unsigned long long)layer->presentedFrameCount(), pictures);
    return elapsed;
}

// One picture at a time, as a paced stream has it: enqueue -> shown of each.
std::vector<double> layerLatency(const Stream& stream, int pictures)
{
    auto layer = fullScreenLayer();
    std::vector<double> latencies;
    for (int i = 0; i < pictures; ++i) {
        layer->enqueueSampleBuffer(stream.samples[std::size_t(i) % stream.samples.size()]);
        if (!layer->waitForPresentedFrameCount(std::uint64_t(i + 1), std::chrono::seconds(10)))
            break;
        PresentedFrame f = layer->lastPresentedFrame();
        latencies.push_back(ms(f.presented - f.enqueued));
    }
    return latencies;
}

// Resident size while 600 pictures stream through a warm layer (300 pictures
// first, which fill its picture pools and the decoder's frame pool), sampled
// every 50 pictures: the growth a picture is the change over the 600.
void layerMemory(const Stream& stream, benchmark::State& state)
{
    auto layer = fullScreenLayer();
    auto offerNext = [&](int i) {
        while (!layer->isReadyForMoreMediaData())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        layer->enqueueSampleBuffer(stream.samples[std::size_t(i) % stream.samples.size()]);
    };
    for (int i = 0; i < kWarm; ++i)
        offerNext(i);
    layer->waitUntilIdle(std::chrono::seconds(10));
    long first = residentKiB("VmRSS:"), low = first, high = first;
    for (int i = 0; i < kStreamed; ++i) {
        offerNext(kWarm + i);
        if (i % 50 == 49) {
            long now = residentKiB("VmRSS:");
            low = std::min(low, now);
            high = std::max(high, now);
        }
    }
    layer->waitUntilIdle(std::chrono::seconds(30));
    long last = residentKiB("VmRSS:");
    double perPicture = double(last - first) / kStreamed;
    state.counters["rss_MiB"] = double(last) / 1024;
    state.counters["peak_MiB"] = double(residentKiB("VmHWM:")) / 1024;
    state.counters["growth_KiB_per_picture"] = perPicture;
    std::printf("  memory over %d pictures: resident %.1f MiB at the start, %.1f at the end, between %.1f and %.1f "
                "(%.2f KiB a picture); process peak %.1f MiB\n",
                kStreamed, double(first) / 1024, double(last) / 1024, double(low) / 1024, double(high) / 1024,
                perPicture, double(residentKiB("VmHWM:")) / 1024);
}

void compare(benchmark::State& state, const char* name, const Stream& stream,
             std::vector<double> (*bare)(const Stream&, int))
{
    for (auto _ : state) {
        // Alternating rounds, best of each: a loaded machine slows a round now
        // and then, and the two sides should meet the same machine.
        std::vector<double> bareTimes;
        double bareRate = 0, layerRate = 0;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<double> times = bare(stream, kStreamed);
            double total = 0;
            for (double t : times)
                total += t;
            bareRate = std::max(bareRate, 1000.0 * double(times.size()) / total);
            bareTimes.insert(bareTimes.end(), times.begin(), times.end());
            layerRate = std::max(layerRate, 1000.0 * kStreamed / layerThroughputMs(stream, kStreamed));
        }
        std::vector<double> latency = layerLatency(stream, 300);
        double bareMedian = percentile(bareTimes, 0.5), bareP99 = percentile(bareTimes, 0.99);
        double median = percentile(latency, 0.5), p99 = percentile(latency, 0.99);

        state.counters["bare_fps"] = bareRate;
        state.counters["layer_fps"] = layerRate;
        state.counters["throughput_ratio"] = layerRate / bareRate;
        state.counters["latency_median_ms"] = median;
        state.counters["latency_p99_ms"] = p99;
        state.counters["bare_median_ms"] = bareMedian;
        state.counters["bare_p99_ms"] = bareP99;
        std::printf("\n%s %dx%d, %.1f KiB a picture on average\n", name, kWidth, kHeight,
                    double(stream.bytes) / 1024 / double(stream.samples.size()));
        std::printf("  throughput: bare %.1f/s, layer %.1f/s, ratio %.3f (goal >= 0.9)\n", bareRate, layerRate,
                    layerRate / bareRate);
        std::printf("  latency enqueue->shown: median %.2f ms (goal <= %.2f), p99 %.2f ms (goal <= %.2f); "
                    "bare decode median %.2f ms, p99 %.2f ms\n",
                    median, 1.2 * bareMedian + 2, p99, 1.2 * bareP99 + 2, bareMedian, bareP99);
        layerMemory(stream, state);
    }
}

void BM_H264(benchmark::State& state)
{
    compare(state, "H.264", h264Stream(), bareH264);
}

void BM_JPEG(benchmark::State& state)
{
    compare(state, "JPEG", jpegStream(), bareJpeg);
}

} // namespace

BENCHMARK(BM_H264)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JPEG)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
