/*
 * Builds and parses the two wire formats the tests speak, and plays the daemon's side of a Unix
 * socket. `FakeDaemon` listens in a temporary folder and publishes the path through an environment
 * variable, so it must exist before a client looks the path up. Its `accept` hands a connection to
 * a `Peer`, which owns the descriptor. Daemon packets have little-endian headers and peer-link
 * frames big-endian ones.
 */
#include "tests/USB/usbmux_fake_daemon.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace usbmux_test {

namespace {
// Lowest byte first: 16 becomes 10 00 00 00 in hex, while `putBE` gives 00 00 00 10.
void putLE(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}
void putBE(Bytes& out, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}
std::uint32_t getLE(const std::uint8_t* p)
{
    // Each byte is widened to unsigned before the shift; as an int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
// Takes a point in time, not a duration, so an interrupted `poll` is retried without extending the
// wait. Less than a millisecond left rounds down to zero and counts as expired.
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, int(left.count()));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}
} // namespace

Bytes packetBytes(std::uint32_t tag, const Bytes& payload, std::uint32_t protocol, std::uint32_t type)
{
    Bytes out;
    // The size field counts the header as well: a payload of 5 bytes gives 21.
    putLE(out, std::uint32_t(16 + payload.size()));
    putLE(out, protocol);
    putLE(out, type);
    putLE(out, tag);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes packetBytes(std::uint32_t tag, const plist::Value& dict)
{
    return packetBytes(tag, *plist::writeBinary(dict));
}

Bytes frameBytes(std::uint32_t type, std::uint32_t tag, const std::string& payload)
{
    Bytes out;
    putBE(out, 1);
    putBE(out, type);
    putBE(out, tag);
    putBE(out, std::uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Peer& Peer::operator=(Peer&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = other.fd_;
        // Ownership moves with the descriptor; without this both objects would close it.
        other.fd_ = -1;
    }
    return *this;
}

void Peer::write(const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // `MSG_NOSIGNAL` turns a closed far end into a test failure instead of a SIGPIPE that
        // would kill the process. A short send continues from `done`.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += std::size_t(n);
    }
}

std::optional<Bytes> Peer::read(std::size_t n, std::chrono::milliseconds timeout)
{
    // One deadline covers all the partial reads. Bytes already received are dropped when it passes
    // or the stream ends.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Bytes out(n);
    std::size_t done = 0;
    while (done < n) {
        if (!waitReadable(fd_, deadline))
            return std::nullopt;
        const ssize_t got = ::recv(fd_, out.data() + done, n - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        done += std::size_t(got);
    }
    return out;
}

std::optional<RawPacket> Peer::readPacket(std::chrono::milliseconds timeout)
{
    auto header = read(16, timeout);
    if (!header)
        return std::nullopt;
    RawPacket packet;
    packet.size = getLE(header->data());
    packet.protocol = getLE(header->data() + 4);
    packet.type = getLE(header->data() + 8);
    packet.tag = getLE(header->data() + 12);
    // Must precede the subtraction below, which is unsigned: a size of 8 would wrap to 4294967288
    // bytes.
    if (packet.size < 16)
        return std::nullopt;
    // The payload gets a fresh timeout, so a whole packet may take up to twice the given time.
    auto payload = read(packet.size - 16, timeout);
    if (!payload)
        return std::nullopt;
    packet.payload = std::move(*payload);
    return packet;
}

void Peer::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

FakeDaemon::FakeDaemon(bool unixPrefix)
{
    char pattern[] = "/tmp/usbmux-test-XXXXXX";
    // `mkdtemp` replaces the X characters in place, so `pattern` has to be a writable array.
    dir_ = ::mkdtemp(pattern);
    path_ = dir_ + "/usbmuxd";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    // The backlog lets clients finish connecting before the test thread gets to `accept`.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0)
        ADD_FAILURE() << "fake daemon: " << std::strerror(errno);
    ::setenv("USBMUXD_SOCKET_ADDRESS", ((unixPrefix ? "UNIX:" : "") + path_).c_str(), 1);
}

FakeDaemon::~FakeDaemon()
{
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
    ::close(fd_);
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
}

Peer FakeDaemon::accept(std::chrono::milliseconds timeout)
{
    // `accept4` would block without limit on an empty queue, so readiness is awaited first.
    if (!waitReadable(fd_, std::chrono::steady_clock::now() + timeout))
        return Peer();
    return Peer(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

bool FakeDaemon::hasPendingConnection()
{
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout makes this a look at the present state, without waiting.
    return ::poll(&p, 1, 0) > 0;
}

} // namespace usbmux_test
