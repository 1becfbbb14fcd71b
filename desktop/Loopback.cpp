/*
 * Opens blocking IPv4 TCP sockets and hands their descriptors to the caller. Each function that
 * fails halfway closes what it had opened and keeps the errno of the failed call. A connected pair
 * is made from the other functions: listen on a port the system picks, look that port up, dial it
 * and accept. Sockets are opened close-on-exec, so programs started by exec do not inherit them.
 */
#include "desktop/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vell::loopback {
namespace {

sockaddr_in loopbackAddress(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void closeKeepingErrno(int fd)
{
    // close() may overwrite errno, and callers need the reason for the earlier failure.
    int saved = errno;
    ::close(fd);
    errno = saved;
}

} // namespace

int listen(std::uint16_t port, int backlog)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Lets a port be bound again while old connections on it are still in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopbackAddress(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

std::uint16_t localPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
        return 0;
    return ntohs(address.sin_port);
}

std::uint16_t freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // Port 0 makes bind() pick an unused port, which localPort() reads back. Closing the socket
    // releases it, so another process can take it before the caller does.
    sockaddr_in address = loopbackAddress(0);
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        port = localPort(fd);
    closeKeepingErrno(fd);
    return port;
}

int connect(std::uint16_t port, const std::string& host)
{
    sockaddr_in address = loopbackAddress(port);
    // Host names are not resolved. inet_pton() returns 0 for malformed text without setting errno,
    // so it is set here.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        errno = EINVAL;
        return -1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::pair<int, int> connectedPair()
{
    int listener = listen(0, 1);
    if (listener < 0)
        return {-1, -1};
    // One thread can dial and then accept, because the kernel completes the handshake for a
    // listening socket and queues the connection.
    int dialled = connect(localPort(listener));
    // If dialling failed there is nothing to accept, and accept4() would block.
    int accepted = dialled >= 0 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    closeKeepingErrno(listener);
    if (accepted < 0) {
        if (dialled >= 0)
            closeKeepingErrno(dialled);
        return {-1, -1};
    }
    return {accepted, dialled};
}

} // namespace vell::loopback
