#pragma once
// A stand-in for usbmuxd on a Unix socket in a temporary folder. The test
// thread drives it with blocking calls that each have a deadline, between
// runs of the main queue.

#include "platform/foundation/PropertyList.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace usbmux_test {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct RawPacket {
    std::uint32_t size = 0, protocol = 0, type = 0, tag = 0;
    Bytes payload;
    std::optional<plist::Value> dict() const { return plist::read(payload); }
};

Bytes packetBytes(std::uint32_t tag, const Bytes& payload, std::uint32_t protocol = 1, std::uint32_t type = 8);
// The dictionary as a binary property list in a packet: replies may come in any form.
Bytes packetBytes(std::uint32_t tag, const plist::Value& dict);
// A peer-link frame: four big-endian 32-bit fields and the payload.
Bytes frameBytes(std::uint32_t type, std::uint32_t tag, const std::string& payload);

// One end of a stream socket.
class Peer {
public:
    explicit Peer(int fd = -1) : fd_(fd) {}
    Peer(Peer&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Peer& operator=(Peer&& other) noexcept;
    ~Peer() { close(); }

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void write(const Bytes& bytes);
    // Exactly n bytes, or nullopt at the deadline or the end of the stream.
    std::optional<Bytes> read(std::size_t n, std::chrono::milliseconds timeout = 5s);
    std::optional<RawPacket> readPacket(std::chrono::milliseconds timeout = 5s);
    void close();

private:
    int fd_;
};

class FakeDaemon {
public:
    // Binds "<temp dir>/usbmuxd" and points USBMUXD_SOCKET_ADDRESS at it,
    // with the "UNIX:" prefix when asked.
    explicit FakeDaemon(bool unixPrefix = false);
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    const std::string& path() const { return path_; }
    // The next client connection; an invalid Peer at the deadline.
    Peer accept(std::chrono::milliseconds timeout = 5s);
    // True when a client has connected and not been accepted yet.
    bool hasPendingConnection();

private:
    std::string dir_, path_;
    int fd_ = -1;
};

} // namespace usbmux_test
