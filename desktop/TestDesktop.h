#pragma once
// A desktop peer for tests, benchmarks and the vell-desktop tool: it connects
// to the device over TCP, reads the frames the device sends (device
// information, events, pongs) on a thread of its own and sends text
// commands, pings, events and pictures. Every method may be called from any
// thread; sends are whole frames, in the order of the calls.

#include "desktop/DesktopWire.h"
#include "desktop/PictureEncoder.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace plist {
class Value;
}

namespace vell::testing {

class TestDesktop {
public:
    struct Frame {
        std::uint32_t type = 0;
        std::uint32_t tag = 0;
        std::vector<std::uint8_t> payload;
    };

    TestDesktop() = default;
    ~TestDesktop();
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    // Tries until the device accepts or the timeout passes.
    bool connect(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                 const std::string& host = "127.0.0.1");
    void close();
    // False once the device closed the stream or sent a header that is not version 1.
    bool connected() const;
    bool protocolError() const;

    bool sendFrame(std::uint32_t type, std::uint32_t tag, const std::vector<std::uint8_t>& payload = {});
    bool sendRaw(const std::vector<std::uint8_t>& bytes);
    bool sendText(std::string_view command);
    bool sendPing(std::uint32_t tag);
    bool sendEvent(const plist::Value& event);
    bool sendH264Picture(const EncodedPicture& picture);
    bool sendJpegPicture(const std::vector<std::uint8_t>& jpeg);

    // The oldest frame not taken yet.
    std::optional<Frame> nextFrame(std::chrono::milliseconds timeout);
    // The first frame that matches, dropping the ones before it.
    std::optional<Frame> waitForFrame(const std::function<bool(const Frame&)>& match,
                                      std::chrono::milliseconds timeout);
    // The first event dictionary (types 100 and 104) named eventName.
    std::optional<plist::Value> waitForEvent(std::string_view eventName, std::chrono::milliseconds timeout);
    // Waits for the device to close the stream.
    bool waitForClose(std::chrono::milliseconds timeout);

    // The property list of an event frame, when it holds one.
    static std::optional<plist::Value> decodeEvent(const Frame& frame);

private:
    void readLoop();
    bool sendAll(const std::uint8_t* data, std::size_t size);

    int fd_ = -1;
    std::thread reader_;
    std::mutex sendMutex_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Frame> frames_;
    bool closed_ = true;
    bool protocolError_ = false;
};

} // namespace vell::testing
