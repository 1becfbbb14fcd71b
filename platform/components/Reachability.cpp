/*
 * Finds out whether an IPv4 address is reachable by asking the kernel for its route over netlink,
 * and reduces the answer to flags and a status. Each query opens and closes a socket of its own.
 * The notifier keeps another one open for the kernel's change messages; these only trigger a fresh
 * query on the main queue, and a notification is posted when the flags differ from the last known
 * ones.
 */
#include "platform/components/Reachability.h"

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/foundation/NotificationCenter.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace components {

const char* const kReachabilityChangedNotification = "ReachabilityChangedNotification";

namespace {

// The kernel's answer to "which route would a packet to `address` take?",
// as `ip route get` asks it.
std::optional<std::uint32_t> queryRoute(in_addr address)
{
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return std::nullopt;
    // A receive that gets nothing for a second fails and ends the loop with an empty result, so a
    // lost answer cannot block the caller forever.
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[RTA_SPACE(sizeof(in_addr))];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    // All 32 bits count: the question is about this one address, not a subnet.
    request.route.rtm_dst_len = 32;
    // The attribute starts at the aligned end of the route header, so the length must cover just
    // the two headers at this point: 16 + 12 = 28 bytes. Adding the 8 bytes of the attribute later
    // makes 36.
    auto* dst = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    dst->rta_type = RTA_DST;
    dst->rta_len = RTA_LENGTH(sizeof(in_addr));
    std::memcpy(RTA_DATA(dst), &address, sizeof(in_addr));
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_LENGTH(sizeof(in_addr));

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return std::nullopt;
    }

    alignas(nlmsghdr) char buffer[8192];
    std::optional<std::uint32_t> result;
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        auto len = static_cast<unsigned>(n);
        bool done = false;
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_seq != 1) continue;
            done = true;
            if (h->nlmsg_type == NLMSG_ERROR) {
                auto* err = static_cast<nlmsgerr*>(NLMSG_DATA(h));
                // No route (ENETUNREACH and friends) is an answer: not reachable.
                if (err->error != 0) result = 0u;
                break;
            }
            if (h->nlmsg_type != RTM_NEWROUTE) continue;
            auto* route = static_cast<rtmsg*>(NLMSG_DATA(h));
            std::uint32_t flags = 0;
            bool gateway = false;
            int attrLen = int(RTM_PAYLOAD(h));
            // A next hop means that the address lies behind a router, so the route is not direct.
            for (auto* a = RTM_RTA(route); RTA_OK(a, attrLen); a = RTA_NEXT(a, attrLen))
                if (a->rta_type == RTA_GATEWAY || a->rta_type == RTA_VIA) gateway = true;
            const bool linkDown = (route->rtm_flags & RTNH_F_LINKDOWN) != 0;
            if (route->rtm_type == RTN_LOCAL) {
                flags = kReachabilityFlagReachable | kReachabilityFlagIsDirect | kReachabilityFlagIsLocalAddress;
            } else if (route->rtm_type == RTN_UNICAST && !linkDown) {
                flags = kReachabilityFlagReachable;
                if (!gateway) flags |= kReachabilityFlagIsDirect;
            }
            // Still 0 for a unicast route whose link is down and for route types other than local
            // and unicast: the kernel answered, but the address is not reachable. An empty result
            // means that there was no usable answer.
            result = flags;
            break;
        }
        if (done) break;
    }
    ::close(fd);
    return result;
}

} // namespace

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi()
{
    in_addr linkLocal{};
    linkLocal.s_addr = htonl(0xA9FE0000u);  // 169.254.0.0
    return reachabilityWithAddress(linkLocal);
}

std::shared_ptr<Reachability> Reachability::reachabilityWithAddress(in_addr address)
{
    return std::shared_ptr<Reachability>(new Reachability(address));
}

Reachability::~Reachability() { stopNotifier(); }

std::optional<std::uint32_t> Reachability::flags() const { return queryRoute(address_); }

// Both bits are required. A route through a gateway has only the reachable bit and yields
// NotReachable, as does an empty result. The link-local address therefore counts only when it is
// reached directly, not through a default route by way of a router.
NetworkStatus Reachability::statusForFlags(std::optional<std::uint32_t> flags)
{
    const std::uint32_t wifi = kReachabilityFlagReachable | kReachabilityFlagIsDirect;
    return flags && (*flags & wifi) == wifi ? NetworkStatus::ReachableViaWiFi : NetworkStatus::NotReachable;
}

NetworkStatus Reachability::currentReachabilityStatus() const { return statusForFlags(flags()); }

bool Reachability::startNotifier()
{
    // Calling this again while running keeps the existing socket and source.
    if (source_) return true;
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    // Read after the bind: a change from here on also queues a message on the socket. Reading
    // first would miss a change that falls between the two steps.
    lastFlags_ = flags();
    source_ = dispatch::Source::createRead(fd, dispatch::mainQueue());
    // A strong reference would let the source keep its own monitor alive, and the destructor,
    // which stops the notifier, would not run.
    std::weak_ptr<Reachability> weak = weak_from_this();
    source_->setEventHandler([weak] {
        if (auto self = weak.lock()) self->onNetlinkReadable();
    });
    // The descriptor is captured by value because stopNotifier resets the member, and closing
    // waits for the cancellation so that the source does not watch a closed descriptor.
    source_->setCancelHandler([fd] { ::close(fd); });
    source_->resume();
    return true;
}

void Reachability::stopNotifier()
{
    if (!source_) return;
    source_->cancel();  // its cancel handler closes the socket
    source_.reset();
    fd_ = -1;
}

void Reachability::onNetlinkReadable()
{
    if (!source_) return;  // stopped while this event was queued
    // Drain the socket; the messages only say that something changed. An
    // overflow (ENOBUFS) means the same.
    char buffer[8192];
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && (errno == EINTR || errno == ENOBUFS))) continue;
        break;
    }
    // A burst of messages costs one query and at most one notification. An empty result differs
    // from 0, so a failed query after a good one also counts as a change.
    auto now = flags();
    if (now == lastFlags_) return;
    // Stored before posting, so that the monitor is up to date when observers call back into it.
    lastFlags_ = now;
    postChange();
}

void Reachability::postChange()
{
    auto keep = shared_from_this();  // an observer may release its monitor
    foundation::NotificationCenter::defaultCenter().postNotification(kReachabilityChangedNotification, this);
}

} // namespace components
