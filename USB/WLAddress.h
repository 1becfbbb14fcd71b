#pragma once
// A peer's socket address, as a channel hands it to its delegate.

#include "USB/WLDescribable.h"

#include <sys/socket.h>

#include <memory>
#include <optional>
#include <string>

class WLAddress final : public WLDescribable {
public:
    // Copies `length` bytes (at most sizeof(sockaddr_storage)); a null address
    // is a programming error. Linux addresses carry no length of their own, so
    // the length accept() returned is kept beside them; 0 means no address.
    static std::shared_ptr<WLAddress> create(const sockaddr* sockaddr, socklen_t length);

    // Numeric host text (IPv4 or IPv6); empty for no address or another family.
    std::optional<std::string> name() const;
    // Host byte order; 0 for no address.
    int port() const;
    // "127.0.0.1:P", or "(?)" for no address.
    std::string description() const override;

private:
    WLAddress() = default;
    sockaddr_storage sockaddr_{};
    socklen_t length_ = 0;
};
