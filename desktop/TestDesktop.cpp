/*
 * Runs a framed TCP connection from the desktop's side. After connecting, one reader thread turns
 * the byte stream into frames and queues them, and the wait methods take them off that queue,
 * sleeping on a condition variable until a frame or the end of the stream arrives. The send
 * methods build a whole frame and write it from the caller's thread. One mutex guards the queue
 * and the status flags, another keeps sends apart, so a slow send does not hold up reception.
 */
#include "desktop/TestDesktop.h"

#include "desktop/Loopback.h"

#include "platform/foundation/PropertyList.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vell::testing {
namespace {

// Big-endian, whatever the host's byte order: 00 00 01 02 gives 258.
std::uint32_t readBE(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// True only once all size bytes have arrived; recv may deliver them in pieces. End of stream, even
// in the middle, counts as failure.
bool recvAll(int fd, std::uint8_t* data, std::size_t size)
{
    while (size) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace

TestDesktop::~TestDesktop()
{
    close();
}

bool TestDesktop::connect(std::uint16_t port, std::chrono::milliseconds timeout, const std::string& host)
{
    // Ends any earlier connection first: reader_ must not be joinable when a new thread is
    // assigned to it below.
    close();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int fd = loopback::connect(port, host);
        if (fd >= 0) {
            fd_ = fd;
            break;
        }
        // Checked after the attempt, so even a zero timeout gets one try. EINVAL ends the retries
        // at once.
        if (errno == EINVAL || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the device may not listen yet
    }
    {
        // Reset before the reader starts; otherwise a stream that ends immediately could have its
        // closed_ = true overwritten. Frames left from an earlier connection go too.
        std::lock_guard lock(mutex_);
        closed_ = false;
        protocolError_ = false;
        frames_.clear();
    }
    reader_ = std::thread([this] { readLoop(); });
    return true;
}

void TestDesktop::close()
{
    // Shutdown wakes a reader blocked in recv and makes a blocked send fail, which releases
    // sendMutex_ for the step below. The descriptor is closed only after the join, so the reader
    // can't touch a number the system has reused.
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable())
        reader_.join();
    {
        std::lock_guard sendLock(sendMutex_);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
}

bool TestDesktop::connected() const
{
    std::lock_guard lock(mutex_);
    return !closed_;
}

bool TestDesktop::protocolError() const
{
    std::lock_guard lock(mutex_);
    return protocolError_;
}

void TestDesktop::readLoop()
{
    for (;;) {
        // Four big-endian words: version, type, tag and payload length.
        std::uint8_t header[16];
        if (!recvAll(fd_, header, sizeof header))
            break;
        // With an unknown header the next frame's start can't be found, so reading stops for good.
        // The socket itself stays open until close().
        if (readBE(header) != 1) {
            std::lock_guard lock(mutex_);
            protocolError_ = true;
            break;
        }
        Frame frame;
        frame.type = readBE(header + 4);
        frame.tag = readBE(header + 8);
        frame.payload.resize(readBE(header + 12));
        if (!frame.payload.empty() && !recvAll(fd_, frame.payload.data(), frame.payload.size()))
            break;
        {
            // Locked only to queue the finished frame; the payload was received without the lock,
            // so waiting callers aren't blocked by a slow stream.
            std::lock_guard lock(mutex_);
            frames_.push_back(std::move(frame));
        }
        changed_.notify_all();
    }
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool TestDesktop::sendAll(const std::uint8_t* data, std::size_t size)
{
    // Held until the last byte is out, since send may take only part of the data and another
    // thread's frame must not land in between.
    std::lock_guard lock(sendMutex_);
    if (fd_ < 0)
        return false;
    while (size) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

bool TestDesktop::sendRaw(const std::vector<std::uint8_t>& bytes)
{
    return sendAll(bytes.data(), bytes.size());
}

bool TestDesktop::sendFrame(std::uint32_t type, std::uint32_t tag, const std::vector<std::uint8_t>& payload)
{
    return sendRaw(frameBytes(type, tag, payload.data(), payload.size()));
}

bool TestDesktop::sendText(std::string_view command)
{
    return sendFrame(kFrameTextMessage, 0, textPayload(command));
}

bool TestDesktop::sendPing(std::uint32_t tag)
{
    return sendFrame(kFramePing, tag);
}

bool TestDesktop::sendEvent(const plist::Value& event)
{
    auto bytes = plist::writeBinary(event);
    // An event that can't be written as a binary property list sends nothing and gives false.
    return bytes && sendFrame(kFrameEvent, 0, *bytes);
}

bool TestDesktop::sendH264Picture(const EncodedPicture& picture)
{
    return sendFrame(kFrameH264, 0, picturePayload(h264PictureData(picture), picture.keyFrame ? 1 : 0));
}

bool TestDesktop::sendJpegPicture(const std::vector<std::uint8_t>& jpeg)
{
    return sendFrame(kFrameJPEG, 0, picturePayload(jpegPictureData(jpeg), 0));
}

std::optional<TestDesktop::Frame> TestDesktop::nextFrame(std::chrono::milliseconds timeout)
{
    return waitForFrame([](const Frame&) { return true; }, timeout);
}

// match runs with mutex_ held, so it must not call methods that lock it, such as connected() or
// nextFrame().
std::optional<TestDesktop::Frame> TestDesktop::waitForFrame(const std::function<bool(const Frame&)>& match,
                                                            std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!frames_.empty()) {
            Frame frame = std::move(frames_.front());
            frames_.pop_front();
            if (match(frame))
                return frame;
        }
        // Looked at only once the queue is empty, so frames received before the stream ended are
        // still handed out.
        if (closed_)
            return std::nullopt;
        // A frame may slip in just as the wait times out; the queue is then searched once more
        // before giving up.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && frames_.empty())
            return std::nullopt;
    }
}

std::optional<plist::Value> TestDesktop::decodeEvent(const Frame& frame)
{
    if (frame.type != kFrameEvent && frame.type != kFrameDeviceInfo)
        return std::nullopt;
    auto value = plist::read(frame.payload);
    if (!value || !value->isDictionary())
        return std::nullopt;
    return value;
}

std::optional<plist::Value> TestDesktop::waitForEvent(std::string_view eventName, std::chrono::milliseconds timeout)
{
    std::optional<plist::Value> found;
    // The result is left in found, which stays empty on timeout or close. Frames passed over on
    // the way, pongs included, are lost to later waits.
    waitForFrame(
        [&](const Frame& frame) {
            auto event = decodeEvent(frame);
            const plist::Value* name = event ? event->find("eventName") : nullptr;
            if (name && name->isString() && name->asString() == eventName) {
                found = std::move(event);
                return true;
            }
            return false;
        },
        timeout);
    return found;
}

bool TestDesktop::waitForClose(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // True at once when there is no connection, because closed_ starts out true. Queued frames
    // stay available.
    return changed_.wait_for(lock, timeout, [&] { return closed_; });
}

} // namespace vell::testing
