#pragma once
// Local Wi-Fi reachability: is the link-local network 169.254.0.0 directly
// reachable from this machine?
//
// The flags come from the kernel's routing decision for the address (an
// rtnetlink route query): a route gives Reachable; a route without a gateway
// (on a link that is up) adds IsDirect; an address of this machine adds
// IsLocalAddress as well. The status is ReachableViaWiFi when the flags say
// both Reachable and IsDirect, NotReachable otherwise and when the flags cannot
// be read.
//
// startNotifier() watches route, address and link changes on a netlink socket
// through a dispatch read source on the main queue; whenever the flags differ
// from the last ones seen, it posts kReachabilityChangedNotification on the
// default notification centre, with the monitor as the object, on the main
// queue. The watch holds the monitor weakly: releasing it stops the
// notifications.

#include <cstdint>
#include <memory>
#include <optional>
#include <netinet/in.h>

namespace dispatch { class Source; }

namespace components {

enum class NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

enum ReachabilityFlags : std::uint32_t {
    kReachabilityFlagReachable = 1u << 1,
    kReachabilityFlagIsLocalAddress = 1u << 16,
    kReachabilityFlagIsDirect = 1u << 17,
};

extern const char* const kReachabilityChangedNotification;  // "ReachabilityChangedNotification"

class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    // The monitor for 169.254.0.0.
    static std::shared_ptr<Reachability> reachabilityForLocalWiFi();
    static std::shared_ptr<Reachability> reachabilityWithAddress(in_addr address);
    ~Reachability();

    // False when the netlink socket cannot be opened. Starting twice does nothing.
    bool startNotifier();
    void stopNotifier();

    // Asked afresh on every call; nullopt when the kernel cannot be asked.
    std::optional<std::uint32_t> flags() const;
    NetworkStatus currentReachabilityStatus() const;

    static NetworkStatus statusForFlags(std::optional<std::uint32_t> flags);

private:
    explicit Reachability(in_addr address) : address_(address) {}
    void onNetlinkReadable();
    void postChange();

    in_addr address_;
    int fd_ = -1;
    std::shared_ptr<dispatch::Source> source_;
    std::optional<std::uint32_t> lastFlags_;
};

} // namespace components
