/*
 * Keeps a private copy of a peer's socket address and turns it into text or numbers on request.
 * The three readers test length_ first, so an object created with length 0 answers as having no
 * address, whatever else it holds.
 */
#include "USB/WLAddress.h"

#include "USB/detail/Assert.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

std::shared_ptr<WLAddress> WLAddress::create(const sockaddr* sockaddr, socklen_t length)
{
    WL_ASSERT(sockaddr != nullptr);
    WL_ASSERT(length <= sizeof(sockaddr_storage));
    std::shared_ptr<WLAddress> address(new WLAddress());
    // The storage starts zeroed, so the bytes beyond a shorter address stay zero.
    std::memcpy(&address->sockaddr_, sockaddr, length);
    address->length_ = length;
    return address;
}

std::optional<std::string> WLAddress::name() const
{
    if (length_ == 0)
        return std::nullopt;
    const int family = sockaddr_.ss_family;
    // INET6_ADDRSTRLEN counts the terminating NUL and exceeds what IPv4 text needs, so one buffer
    // serves both families.
    char text[INET6_ADDRSTRLEN];
    const void* host = family == AF_INET6
        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(sockaddr_).sin6_addr)
        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(sockaddr_).sin_addr);
    // inet_ntop refuses every family but AF_INET and AF_INET6.
    if (!::inet_ntop(family, host, text, sizeof text))
        return std::nullopt;
    return std::string(text);
}

int WLAddress::port() const
{
    if (length_ == 0)
        return 0;
    // The same place for IPv4 and IPv6: right after the family.
    return ntohs(reinterpret_cast<const sockaddr_in&>(sockaddr_).sin_port);
}

std::string WLAddress::description() const
{
    if (length_ == 0)
        return "(?)";
    return name().value_or("(null)") + ":" + std::to_string(port());
}
