// vell-desktop: connects to a device (127.0.0.1:23471 unless told otherwise),
// announces itself, starts a stream of a moving test pattern (or of raw
// 0xAARRGGBB frames from a file) in H.264 or JPEG at a chosen size and rate,
// moves its mouse cursor over it, pings once a second and prints every frame
// that the device sends back. When the device turns ("DeviceResize") it
// starts the stream again, as a desktop does once it has its new size.

#include "platform/foundation/PropertyList.h"
#include "desktop/CursorImage.h"
#include "desktop/TestDesktop.h"
#include "desktop/TestPattern.h"

#include <atomic>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

using namespace vell::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Shared stop flag: the signal handlers, the reader thread and main() set it, and both loops poll
// it. It is never cleared, so once set the program winds down.
std::atomic<bool> g_stop{false};

struct Options {
    std::string host = "127.0.0.1";
    int port = 23471;
    std::string codec = "h264";
    int width = 1280, height = 800;
    int fps = 30;
    double seconds = 0;  // 0: until interrupted
    std::string profile = "baseline";
    int keyInterval = 60;
    int quality = 85;
    std::string rawFile;
};

void usage()
{
    std::cerr << "usage: vell-desktop [--host A] [--port N] [--codec h264|jpeg] [--size WxH] [--fps N]\n"
                 "                    [--seconds S] [--profile baseline|main] [--key-interval N]\n"
                 "                    [--quality 1-100] [--raw FILE (WxH 32-bit BGRA frames)]\n";
}

// Fills o from the arguments and returns false for an unknown option or a value out of range.
// value() moves i on to the option's value and gives "" when there is none, so a trailing --port
// becomes atoi("") = 0 and fails the check at the end, whereas a trailing --seconds becomes 0 and
// means no time limit.
bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--host")
            o.host = value();
        else if (a == "--port")
            o.port = std::atoi(value().c_str());
        else if (a == "--codec")
            o.codec = value();
        else if (a == "--size") {
            // "1280x800" converts two numbers and passes; "1280" converts one and is refused.
            if (std::sscanf(value().c_str(), "%dx%d", &o.width, &o.height) != 2)
                return false;
        } else if (a == "--fps")
            o.fps = std::atoi(value().c_str());
        else if (a == "--seconds")
            o.seconds = std::atof(value().c_str());
        else if (a == "--profile")
            o.profile = value();
        else if (a == "--key-interval")
            o.keyInterval = std::atoi(value().c_str());
        else if (a == "--quality")
            o.quality = std::atoi(value().c_str());
        else if (a == "--raw")
            o.rawFile = value();
        else
            return false;
    }
    // Later code relies on these ranges: fps is a divisor, and port is narrowed to 16 bits.
    return (o.codec == "h264" || o.codec == "jpeg") && o.width > 0 && o.height > 0 && o.fps > 0 &&
           o.port > 0 && o.port < 65536 && o.keyInterval > 0 && o.quality >= 1 && o.quality <= 100;
}

// Renders a value as one line of text, calling itself for the items of arrays and dictionaries.
// Binary data shows as its byte count, which keeps images from flooding the terminal.
std::string describe(const plist::Value& v)
{
    std::ostringstream out;
    switch (v.type()) {
    case plist::Type::String: out << '"' << v.asString() << '"'; break;
    case plist::Type::Integer: out << v.asInt64(); break;
    case plist::Type::Real: out << v.asReal(); break;
    case plist::Type::Boolean: out << (v.asBool() ? "true" : "false"); break;
    case plist::Type::Date: out << "<date>"; break;
    case plist::Type::Data: out << "<" << v.size() << " bytes>"; break;
    case plist::Type::Array: {
        out << '[';
        // Empty before the first item and ", " from then on, so no separator leads or trails.
        const char* sep = "";
        for (const auto& item : v.asArray()) {
            out << sep << describe(item);
            sep = ", ";
        }
        out << ']';
        break;
    }
    case plist::Type::Dictionary: {
        out << '{';
        const char* sep = "";
        for (const auto& [key, item] : v.asDictionary()) {
            out << sep << key << ": " << describe(item);
            sep = ", ";
        }
        out << '}';
        break;
    }
    }
    return out.str();
}

// Prints what the device sends until the stream ends.
void printIncoming(TestDesktop& desktop, std::atomic<std::int64_t>& pingSentNs)
{
    while (!g_stop) {
        // The 200 ms timeout bounds how long this thread takes to notice g_stop. No frame can mean
        // a quiet device or a lost connection, hence the connected() test below.
        auto frame = desktop.nextFrame(std::chrono::milliseconds(200));
        if (!frame) {
            if (!desktop.connected())
                break;
            continue;
        }
        if (frame->type == kFramePong) {
            // Must use the same clock as the sender. A ping stored at 5,000,000,000 ns and
            // answered at 5,003,500,000 ns prints 3.50 ms.
            auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            std::printf("pong tag %u, %.2f ms\n", frame->tag, double(now - pingSentNs.load()) / 1e6);
        } else if (auto event = TestDesktop::decodeEvent(*frame)) {
            std::printf("%s %s\n", frame->type == kFrameDeviceInfo ? "device info" : "event", describe(*event).c_str());
            if (const plist::Value* name = event->find("eventName"); name && name->asString() == "DeviceResize")
                desktop.sendText("startStream");
        } else {
            std::printf("frame type %u, tag %u, %zu bytes\n", frame->type, frame->tag, frame->payload.size());
        }
        // Shows each line at once even when stdout is a pipe or a file.
        std::fflush(stdout);
    }
    if (desktop.protocolError())
        std::printf("the device sent a header that is not version 1\n");
    if (!desktop.connected() && !g_stop)
        std::printf("the device closed the connection\n");
    // Ends the sending loop in main() too when it was the connection that ended this one.
    g_stop = true;
}

} // namespace

// Runs two threads over one TestDesktop: this one produces, encodes and sends pictures at a fixed
// pace, and the reader prints what comes back. Returns 2 for bad arguments and 1 when the raw file
// or the device can't be opened.
int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    std::signal(SIGINT, [](int) { g_stop = true; });
    std::signal(SIGTERM, [](int) { g_stop = true; });

    // Opened before connecting, so a wrong path fails without troubling the device.
    std::ifstream raw;
    if (!o.rawFile.empty()) {
        raw.open(o.rawFile, std::ios::binary);
        if (!raw) {
            std::cerr << "cannot open " << o.rawFile << "\n";
            return 1;
        }
    }

    TestDesktop desktop;
    std::printf("connecting to %s:%d ...\n", o.host.c_str(), o.port);
    if (!desktop.connect(std::uint16_t(o.port), std::chrono::seconds(30), o.host)) {
        std::cerr << "no device listens on " << o.host << ":" << o.port << "\n";
        return 1;
    }
    std::printf("connected; streaming %s %dx%d at %d pictures a second\n", o.codec.c_str(), o.width, o.height,
                o.fps);
    // The reader holds references to this and to desktop, so both must outlive the join() at the
    // end.
    std::atomic<std::int64_t> pingSentNs{0};
    std::thread reader([&] { printIncoming(desktop, pingSentNs); });

    desktop.sendText("Version:1.0 os:Linux hw:vell-desktop protocol:1.0.5 h264:" +
                     std::string(o.codec == "h264" ? "1" : "0"));
    // Size and rate go out before startStream; after a DeviceResize the reader repeats startStream
    // alone.
    desktop.sendText("size:" + std::to_string(o.width) + "x" + std::to_string(o.height));
    desktop.sendText("fps:" + std::to_string(o.fps));
    desktop.sendText("startStream");

    // An exception must not skip the join() below, because destroying a joinable std::thread
    // terminates the program.
    try {
        TestPattern pattern(o.width, o.height);
        H264Encoder::Options encoderOptions;
        encoderOptions.profile = o.profile;
        encoderOptions.keyFrameInterval = o.keyInterval;
        std::unique_ptr<H264Encoder> encoder;
        if (o.codec == "h264")
            encoder = std::make_unique<H264Encoder>(o.width, o.height, o.fps, encoderOptions);
        // Whole nanoseconds: 30 pictures a second give 33,333,333.
        auto interval = std::chrono::nanoseconds(1'000'000'000 / o.fps);
        // Dating lastPing a second back makes the first pass send a ping.
        auto start = Clock::now(), next = start, lastPing = start - std::chrono::seconds(1);
        std::uint32_t pingTag = 0;
        const CursorImage cursor = arrowCursor();
        std::vector<std::uint32_t> pixels;
        for (int index = 0; !g_stop; ++index) {
            if (o.seconds > 0 && Clock::now() - start >= std::chrono::duration<double>(o.seconds))
                break;
            if (raw.is_open()) {
                // Widening before the multiplication avoids int overflow. At 1280x800 this is
                // 1,024,000 pixels, or 4,096,000 bytes a frame.
                pixels.resize(std::size_t(o.width) * o.height);
                if (!raw.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size() * 4))) {
                    // A short read sets the stream's fail state, and seekg() does nothing until
                    // that is cleared. An incomplete frame at the end of the file is dropped, as
                    // the next read overwrites it.
                    raw.clear();
                    raw.seekg(0);  // loop the file
                    // Failing right after the rewind means the file is smaller than one frame, so
                    // stop instead of rewinding forever.
                    if (!raw.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size() * 4))) {
                        std::cerr << "the raw file holds no whole frame of that size\n";
                        break;
                    }
                }
            } else {
                pixels = pattern.frame(index);
            }
            bool sent = encoder ? desktop.sendH264Picture(encoder->encode(pixels.data()))
                                : desktop.sendJpegPicture(encodeJpeg(pixels.data(), o.width, o.height, o.quality));
            if (!sent)
                break;
            // The cursor circles the middle of the picture; its image goes with the first position only.
            const double angle = index * 0.05;
            // Positions are fractions of the picture: both coordinates stay within 0.2 to 0.8,
            // starting at (0.8, 0.5). A full circle takes about 126 pictures (2π / 0.05), some 4.2
            // seconds at 30 a second.
            plist::Value position = plist::Value::dictionary({{"eventName", "CursorPosChanged"},
                                                              {"x", 0.5 + 0.3 * std::cos(angle)},
                                                              {"y", 0.5 + 0.3 * std::sin(angle)},
                                                              {"hotSpotX", double(cursor.hotSpotX)},
                                                              {"hotSpotY", double(cursor.hotSpotY)}});
            if (index == 0)
                position.set("cursorData", plist::Value(plist::Data(cursor.png)));
            desktop.sendEvent(position);
            if (Clock::now() - lastPing >= std::chrono::seconds(1)) {
                lastPing = Clock::now();
                // Stored before the ping is sent, so even a very quick pong finds its own start
                // time.
                pingSentNs = std::chrono::duration_cast<std::chrono::nanoseconds>(lastPing.time_since_epoch()).count();
                desktop.sendPing(++pingTag);
            }
            // Advancing a fixed deadline keeps encoding time from adding to the interval. After a
            // slow picture the deadline has already passed, the sleep returns at once and the loop
            // catches up.
            next += interval;
            std::this_thread::sleep_until(next);
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
    }
    if (desktop.connected())
        desktop.sendText("stopStream");
    // Must precede join(): when the time limit ended the loop, nothing else tells the reader to
    // stop. Closing comes last, once the reader no longer uses the connection.
    g_stop = true;
    reader.join();
    desktop.close();
    return 0;
}
