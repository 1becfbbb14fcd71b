#pragma once
// The Darwin-style notification centre: bare notification names with no object
// and no user info, as the system posts them ("com.apple.springboard.lockcomplete"
// when the session's screen lock has completed).
//
// Callbacks run synchronously on the posting thread (the platform layer posts
// from the main thread), in the order the observers were added, with no lock
// held; an observer removed during a delivery gets no later call from it.

#include "platform/foundation/PropertyList.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

class DarwinNotificationCenter {
public:
    // The platform's callback form: centre, observer, name, object, user info
    // (object and user info are always null here).
    using Callback = std::function<void(DarwinNotificationCenter& center, const void* observer,
                                        const std::string& name, const void* object, const plist::Value* userInfo)>;

    static DarwinNotificationCenter& center();

    // Adding the same observer for the same name again replaces its callback.
    // `object` is accepted for the platform's signature and ignored.
    void addObserver(const void* observer, Callback callback, std::string name, const void* object = nullptr);
    void removeObserver(const void* observer, std::string_view name, const void* object = nullptr);
    void removeEveryObserver(const void* observer);

    void postNotification(std::string_view name);

private:
    struct Entry;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace foundation
