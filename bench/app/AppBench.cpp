// The running application, desktop to screen: the desktop peer writes H.264
// 1920 × 1080 pictures at 60 a second over TCP to the application, which runs
// its own main loop (ApplicationMain, offscreen Qt, a 1280 × 800 window) in
// this process; its display screen's layer, reached through the application
// delegate, reports each picture it presents. Side by side for the same
// pictures of the same run:
//   desktop -> shown   the peer's write of a picture to the layer's
//                      frame-presented signal for it
//   layer alone        the layer's own enqueue to that signal
// Each figure is the median over kRuns runs of the run's median and 99th
// percentile. Goals: desktop -> shown median under 8 ms, and no more than
// 1.5 ms above the layer alone.
// Memory: resident size and heap in use over 10,000 pictures (sent as fast
// as the application reads them) and over 100 reconnects, after a warm-up.
// Exits non-zero when a reconnect's stream does not come out from behind
// the wait screen.

#include "bench/BenchSupport.h"
#include "app/VLAppDelegate.h"
#include "app/VLApplication.h"
#include "app/VLViewController.h"
#include "desktop/DesktopWire.h"
#include "desktop/PictureEncoder.h"
#include "desktop/TestDesktop.h"
#include "desktop/TestPattern.h"
#include "platform/components/ImageEffects.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/qt/ApplicationMain.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using vell::bench::percentile;
using vell::bench::residentKiB;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vell::testing::EncodedPicture;
using vell::testing::H264Encoder;
using vell::testing::TestDesktop;
using vell::testing::TestPattern;

constexpr int kWidth = 1920, kHeight = 1080, kFps = 60;
constexpr int kPictures = 600;  // 10 s a run
constexpr int kRuns = 5;

std::uint16_t freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Bytes the heap has handed out and not had back: growth here is a leak, not fragmentation.
double heapInUseKiB()
{
    struct mallinfo2 m = mallinfo2();
    return double(m.uordblks) / 1024;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs `fn` on the main queue and waits for it.
template <class F>
auto onMain(F fn) -> decltype(fn())
{
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    dispatch::mainQueue()->async([&task] { task(); });
    return result.get();
}

std::shared_ptr<VLViewController> displayScreen()
{
    auto delegate = std::dynamic_pointer_cast<VLAppDelegate>(ui::Application::sharedApplication().delegate());
    return delegate ? delegate->vlVC() : nullptr;
}

// What the layer presented: enqueue and presentation times, in order.
struct Presented {
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> frames;
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
};

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

bool streamTo(TestDesktop& desktop, std::uint16_t port)
{
    if (!desktop.connect(port, 30s)) {
        std::fprintf(stderr, "no connection\n");
        return false;
    }
    if (!desktop.waitForFrame([](const TestDesktop::Frame& f) { return f.type == 100; }, 30s)) {
        std::fprintf(stderr, "no device information (link %s)\n", desktop.connected() ? "open" : "closed");
        return false;
    }
    desktop.sendText("Version:2.1 os:14.2 hw:MacBookPro18,1 protocol:1.0.5 h264:1");
    desktop.sendText("size:" + std::to_string(kWidth) + "x" + std::to_string(kHeight));
    desktop.sendText("fps:60");
    desktop.sendText("startStream");
    // The wait screen is gone and the overlay's end has run once the stream is live.
    bool live = waitFor([] { return onMain([] {
                           auto vc = displayScreen();
                           return vc && !vc->waitVC() && !vc->isWaitUI();
                       }); },
                   30s);
    if (!live)
        onMain([] {
            auto vc = displayScreen();
            std::fprintf(stderr, "the stream did not come out from behind the wait screen: wait screen %s, "
                                 "wait overlay %s, streaming %s, current channel %d\n",
                         vc->waitVC() ? "held" : "none", vc->isWaitUI() ? "up" : "down",
                         vc->bStreaming() ? "yes" : "no", vc->currentChannel());
            return 0;
        });
    return live;
}

struct RunFigures {
    double sendMedian, sendP99, layerMedian, layerP99;
    std::size_t shown;
};

RunFigures pacedRun(TestDesktop& desktop, const std::vector<EncodedPicture>& pictures, Presented& presented)
{
    {
        std::lock_guard lock(presented.mutex);
        presented.frames.clear();
    }
    std::vector<Clock::time_point> sent;
    sent.reserve(pictures.size());
    auto next = Clock::now();
    for (const auto& picture : pictures) {
        std::this_thread::sleep_until(next);  // the desktop's own pace
        next += std::chrono::microseconds(1000000 / kFps);
        sent.push_back(Clock::now());
        desktop.sendH264Picture(picture);
    }
    waitFor([&] { return presented.count() >= pictures.size(); }, 3s);
    std::vector<double> fromSend, fromEnqueue;
    std::lock_guard lock(presented.mutex);
    for (const auto& [enqueued, shown] : presented.frames) {
        // The picture is the last one written before the layer took it: pictures are 16.7 ms apart.
        auto it = std::upper_bound(sent.begin(), sent.end(), enqueued);
        if (it == sent.begin())
            continue;
        fromSend.push_back(ms(shown - *(it - 1)));
        fromEnqueue.push_back(ms(shown - enqueued));
    }
    return {percentile(fromSend, 0.5), percentile(fromSend, 0.99), percentile(fromEnqueue, 0.5),
            percentile(fromEnqueue, 0.99), presented.frames.size()};
}

void report(const char* what, std::vector<double> v, const char* goal)
{
    if (v.empty())
        return;
    std::printf("  %-40s median %7.3f  range %7.3f .. %7.3f   %s\n", what, percentile(v, 0.5),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), goal);
}

int bench(std::uint16_t port)
{
    std::printf("encoding %d pictures of H.264 %dx%d...\n", kPictures, kWidth, kHeight);
    std::vector<EncodedPicture> pictures;
    {
        H264Encoder encoder(kWidth, kHeight, kFps);
        TestPattern pattern(kWidth, kHeight);
        for (int i = 0; i < kPictures; ++i)
            pictures.push_back(encoder.encode(pattern.frame(i).data()));
    }

    auto presented = std::make_shared<Presented>();
    bool hooked = waitFor([&] { return onMain([&] {
                                    auto vc = displayScreen();
                                    if (!vc || !vc->displayLayer())
                                        return false;
                                    vc->displayLayer()->setFramePresentedHandler([presented](const media::PresentedFrame& f) {
                                        std::lock_guard lock(presented->mutex);
                                        presented->frames.emplace_back(f.enqueued, f.presented);
                                    });
                                    return true;
                                }); },
                          30s);
    if (!hooked) {
        std::fprintf(stderr, "no display layer\n");
        return 1;
    }

    TestDesktop desktop;
    if (!streamTo(desktop, port)) {
        std::fprintf(stderr, "the application did not take the stream\n");
        return 1;
    }
    std::printf("H.264 %dx%d at %d a second, %d pictures a run, %d runs, 1280x800 window (offscreen Qt)\n", kWidth,
                kHeight, kFps, kPictures, kRuns);
    pacedRun(desktop, std::vector<EncodedPicture>(pictures.begin(), pictures.begin() + 120), *presented);  // warm-up
    std::vector<double> sendMedian, sendP99, layerMedian, layerP99, overMedian, overP99, shownShare;
    for (int run = 0; run < kRuns; ++run) {
        RunFigures f = pacedRun(desktop, pictures, *presented);
        sendMedian.push_back(f.sendMedian);
        sendP99.push_back(f.sendP99);
        layerMedian.push_back(f.layerMedian);
        layerP99.push_back(f.layerP99);
        overMedian.push_back(f.sendMedian - f.layerMedian);
        overP99.push_back(f.sendP99 - f.layerP99);
        shownShare.push_back(double(f.shown) / kPictures);
    }
    std::printf("latency (ms)\n");
    report("desktop -> shown median", sendMedian, "goal < 8");
    report("layer alone (enqueue -> shown) median", layerMedian, "");
    report("desktop -> shown - layer alone, median", overMedian, "goal <= 1.5");
    report("desktop -> shown p99", sendP99, "");
    report("layer alone p99", layerP99, "");
    report("desktop -> shown - layer alone, p99", overP99, "");
    report("share of pictures shown", shownShare, "");

    // Memory over 10,000 pictures, as fast as the application reads them.
    {
        auto through = [&](int count) {
            for (int i = 0; i < count; ++i)
                desktop.sendH264Picture(pictures[std::size_t(i) % pictures.size()]);
            desktop.sendPing(1);
            desktop.waitForFrame([](const TestDesktop::Frame& f) { return f.type == 103; }, 120s);
            waitFor([] { return onMain([] { return displayScreen()->displayLayer()->waitUntilIdle(0ms); }); }, 10s);
        };
        through(1000);
        long first = residentKiB();
        double heapFirst = heapInUseKiB();
        long peak = first;
        for (int block = 0; block < 10; ++block) {
            through(1000);
            peak = std::max(peak, residentKiB());
        }
        long last = residentKiB();
        std::printf("memory over 10,000 pictures: resident %.1f MiB after a warm-up of 1,000, %.1f MiB after, "
                    "peak %.1f MiB (%.3f KiB a picture; goal: flat); heap in use %.3f KiB a picture\n",
                    first / 1024.0, last / 1024.0, peak / 1024.0, double(last - first) / 10000,
                    (heapInUseKiB() - heapFirst) / 10000);
    }
    desktop.close();

    // Memory over 100 reconnects, each a short stream.
    {
        auto reconnect = [&](int count) {
            for (int i = 0; i < count; ++i) {
                TestDesktop d;
                if (!streamTo(d, port)) {
                    std::fprintf(stderr, "reconnect %d failed\n", i);
                    return false;
                }
                for (int p = 0; p < 10; ++p)
                    d.sendH264Picture(pictures[std::size_t(p)]);
                d.sendPing(2);
                d.waitForFrame([](const TestDesktop::Frame& f) { return f.type == 103; }, 30s);
                d.close();
            }
            return true;
        };
        // The first reconnects fill pools and heap arenas, and each dismissed wait
        // screen lives on for its last scheduled poll (1 s): measured after that.
        if (!reconnect(100))
            return 1;
        long first = residentKiB();
        double heapFirst = heapInUseKiB();
        if (!reconnect(100))
            return 1;
        long last = residentKiB();
        double heapLast = heapInUseKiB();
        std::printf("memory over 100 reconnects: resident %.1f MiB after a warm-up of 100, %.1f MiB after "
                    "(%.1f KiB a reconnect; goal: flat); heap in use %.1f KiB a reconnect\n",
                    first / 1024.0, last / 1024.0, double(last - first) / 100, (heapLast - heapFirst) / 100);
        if (!reconnect(100))
            return 1;
        std::printf("  and over 100 more: resident %.1f KiB, heap in use %.1f KiB a reconnect\n",
                    double(residentKiB() - last) / 100, (heapInUseKiB() - heapLast) / 100);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    (void)argc;
    const std::string data = std::filesystem::temp_directory_path() / ("vell-bench-app-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data);
    const std::uint16_t port = freePort();
    ::setenv("VELL_PORT", std::to_string(port).c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + data + "/no-bus").c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + data + "/no-bus").c_str(), 1);
    // The bundle beside the application in the build tree.
    const std::string self = std::filesystem::canonical("/proc/self/exe").parent_path();
    foundation::Bundle::setMainBundlePath(self + "/../../app/resources");

    // As the application's main does; the bench thread waits for the loop to run.
    VLRegisterClasses();
    components::installVisualEffectBlur();
    ui::Storyboard::installMainInterfaceLoader();
    int status = 1;
    std::thread driver([&] {
        status = bench(port);
        dispatch::mainQueue()->async([] { QGuiApplication::quit(); });
    });
    char window[] = "--window";
    char size[] = "1280x800";
    char* args[] = {argv[0], window, size, nullptr};
    int count = 3;
    ui::ApplicationMain(count, args, "", "VLAppDelegate");
    driver.join();
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    return status;
}
