#pragma once
// Shared helpers of the peer-link tests: a delegate that records every call,
// raw frames built by hand, and blocking loopback sockets for the peer side.

#include "desktop/Loopback.h"
#include "USB/WLChannel.h"
#include "platform/dispatch/MainLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace peerlink_test {

using Bytes = std::vector<std::uint8_t>;

inline bool runMainUntil(const std::function<bool()>& done, int milliseconds = 5000)
{
    return dispatch::runMainUntil(done, std::chrono::milliseconds(milliseconds));
}

inline void appendBigEndian(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A frame as the desktop writes it; `payloadSize` defaults to the payload's size.
inline Bytes rawFrame(std::uint32_t type, std::uint32_t tag, const Bytes& payload = {},
                      std::uint32_t version = 1, long payloadSize = -1)
{
    Bytes out;
    appendBigEndian(out, version);
    appendBigEndian(out, type);
    appendBigEndian(out, tag);
    appendBigEndian(out, payloadSize < 0 ? static_cast<std::uint32_t>(payload.size())
                                         : static_cast<std::uint32_t>(payloadSize));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes toBytes(const dispatch::DataPtr& data)
{
    Bytes out;
    if (data)
        data->apply([&](const void* bytes, std::size_t size) {
            auto* p = static_cast<const std::uint8_t*>(bytes);
            out.insert(out.end(), p, p + size);
            return true;
        });
    return out;
}

inline void writeAll(int fd, const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << "send failed";
        done += std::size_t(n);
    }
}

// Reads until `size` bytes or end of stream / error / the 5 s receive timeout.
inline Bytes readUpTo(int fd, std::size_t size)
{
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    Bytes out(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd, out.data() + done, size - done, 0);
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    out.resize(done);
    return out;
}

// True when the peer has closed (recv returns 0 or a reset) within 5 s.
inline bool peerClosed(int fd)
{
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::uint8_t byte;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Loopback sockets come from the shared helper.
// A loopback port that was free a moment ago.
inline std::uint16_t freeLoopbackPort() { return vell::loopback::freePort(); }
// A blocking client connected to 127.0.0.1:port; -1 on failure.
inline int connectLoopback(std::uint16_t port) { return vell::loopback::connect(port); }
using vell::loopback::localPort;

struct Event {
    enum Kind { Accept, ShouldAccept, Receive, End };
    Event(Kind kind, const WLChannelPtr& channel, std::uint32_t type = 0, std::uint32_t tag = 0)
        : kind(kind), channel(channel), type(type), tag(tag) {}

    bool on(const WLChannelPtr& other) const { return !channel.owner_before(other) && !other.owner_before(channel); }

    Kind kind;
    // Weak, as the application holds channels (they hold their delegate
    // strongly); also a stable identity once the channel is gone.
    std::weak_ptr<WLChannel> channel;
    std::uint32_t type;
    std::uint32_t tag;
    Bytes payload;              // Receive
    bool hadPayload = false;    // Receive: payload object given
    std::string payloadDescription;  // Receive
    std::uint32_t payloadSize = 0;  // ShouldAccept
    foundation::ErrorPtr error;     // End
    std::weak_ptr<WLChannel> newChannel;  // Accept
    std::shared_ptr<WLAddress> address;  // Accept
};

// Records every call. It has no shouldAccept method, so its channels take
// every frame unasked.
class RecordingDelegateWithoutQuestion : public WLChannelDelegate,
                                         public WLChannelDelegateDidEnd,
                                         public WLChannelDelegateDidAcceptConnection {
public:
    std::vector<Event> events;
    std::vector<std::weak_ptr<WLChannel>> accepted;
    std::function<void(const WLChannelPtr&, std::uint32_t type, std::uint32_t tag)> onReceive;
    std::function<void(const WLChannelPtr&)> onAccept;

    void ioFrameChannelDidReceiveFrameOfType(const WLChannelPtr& channel, std::uint32_t type, std::uint32_t tag,
                                             const std::shared_ptr<WLData>& payload) override
    {
        Event e(Event::Receive, channel, type, tag);
        e.hadPayload = payload != nullptr;
        if (payload) {
            e.payload.assign(payload->data(), payload->data() + payload->length());
            e.payloadDescription = payload->description();
        }
        events.push_back(std::move(e));
        if (onReceive)
            onReceive(channel, type, tag);
    }
    void ioFrameChannelDidEndWithError(const WLChannelPtr& channel, const foundation::ErrorPtr& error) override
    {
        Event e(Event::End, channel);
        e.error = error;
        events.push_back(std::move(e));
    }
    void ioFrameChannelDidAcceptConnection(const WLChannelPtr& channel, const WLChannelPtr& newChannel,
                                           const std::shared_ptr<WLAddress>& fromAddress) override
    {
        Event e(Event::Accept, channel);
        e.newChannel = newChannel;
        e.address = fromAddress;
        events.push_back(std::move(e));
        accepted.push_back(newChannel);
        if (onAccept)
            onAccept(newChannel);
    }

    std::size_t count(Event::Kind kind) const
    {
        std::size_t n = 0;
        for (const auto& e : events)
            n += e.kind == kind;
        return n;
    }
    std::size_t count(Event::Kind kind, const WLChannelPtr& channel) const
    {
        std::size_t n = 0;
        for (const auto& e : events)
            n += e.kind == kind && e.on(channel);
        return n;
    }
    const Event* endOf(const WLChannelPtr& channel) const
    {
        for (const auto& e : events)
            if (e.kind == Event::End && e.on(channel))
                return &e;
        return nullptr;
    }
    // The calls made on `channel`, as a compact trace: "S104/0:5 R104/0:5 E".
    std::string trace(const WLChannelPtr& channel) const
    {
        std::string out;
        for (const auto& e : events) {
            if (!e.on(channel))
                continue;
            if (!out.empty())
                out += ' ';
            switch (e.kind) {
            case Event::Accept: out += "A"; break;
            case Event::ShouldAccept:
                out += "S" + std::to_string(e.type) + "/" + std::to_string(e.tag) + ":" + std::to_string(e.payloadSize);
                break;
            case Event::Receive:
                out += "R" + std::to_string(e.type) + "/" + std::to_string(e.tag) + ":"
                    + (e.hadPayload ? std::to_string(e.payload.size()) : "nil");
                break;
            case Event::End:
                out += e.error ? "E(" + e.error->domain + " " + std::to_string(e.error->code) + ")" : "E";
                break;
            }
        }
        return out;
    }
};

// Records every call and decides frames with `accept` (all accepted by default).
class RecordingDelegate : public RecordingDelegateWithoutQuestion, public WLChannelDelegateShouldAcceptFrame {
public:
    std::function<bool(std::uint32_t type, std::uint32_t tag)> accept;

    bool ioFrameChannelShouldAcceptFrameOfType(const WLChannelPtr& channel, std::uint32_t type, std::uint32_t tag,
                                               std::uint32_t payloadSize) override
    {
        Event e(Event::ShouldAccept, channel, type, tag);
        e.payloadSize = payloadSize;
        events.push_back(std::move(e));
        return accept ? accept(type, tag) : true;
    }
};

// A delegate with the required method only.
class MinimalDelegate : public WLChannelDelegate {
public:
    int received = 0;
    void ioFrameChannelDidReceiveFrameOfType(const WLChannelPtr&, std::uint32_t, std::uint32_t,
                                             const std::shared_ptr<WLData>&) override
    {
        ++received;
    }
};

} // namespace peerlink_test
