#pragma once
// The default notification centre: named notifications delivered to every
// matching observer, synchronously, on the posting thread, in the order the
// observers were added.
//
// Registrations may be added and removed from any thread and from inside a
// handler; an observer removed while a notification is being delivered gets no
// later call from it. Handlers run with no lock held.

#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

struct Notification {
    std::string name;
    const void* object = nullptr;
    std::optional<plist::Value> userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // Calls `handler` for notifications named `name` (any name when empty) from
    // `object` (any object when null). `observer` identifies the registration
    // for removal; it may be null, and removeObserver(nullptr) then removes it.
    void addObserver(const void* observer, std::string name, const void* object, Handler handler);
    // Every registration of `observer`.
    void removeObserver(const void* observer);
    // The registrations of `observer` for `name` (every name when empty) and
    // `object` (every object when null).
    void removeObserver(const void* observer, std::string_view name, const void* object = nullptr);

    void postNotification(std::string name, const void* object = nullptr,
                          std::optional<plist::Value> userInfo = std::nullopt);
    void postNotification(const Notification& notification);

private:
    struct Entry;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace foundation
