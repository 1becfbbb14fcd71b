#pragma once
// Blocking TCP sockets on the loopback interface, for the desktop peer, the
// tests and the benchmarks. Descriptors returned belong to the caller; -1
// (or port 0) says the call failed, with errno set.

#include <cstdint>
#include <string>
#include <utility>

namespace vell::loopback {

// A listening socket on 127.0.0.1:port (0: a port of the system's choosing,
// see localPort()).
int listen(std::uint16_t port = 0, int backlog = 16);
// The local port a socket is bound to; 0 when it has none.
std::uint16_t localPort(int fd);
// A loopback port that was free a moment ago.
std::uint16_t freePort();
// A client connected to host:port (an IPv4 address, 127.0.0.1 by default),
// with TCP_NODELAY: frames go out as they are written.
int connect(std::uint16_t port, const std::string& host = "127.0.0.1");
// A connected pair over loopback: {accepted, dialled}; {-1, -1} on failure.
std::pair<int, int> connectedPair();

} // namespace vell::loopback
