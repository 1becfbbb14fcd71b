/*
 * Implements two in-process notification centres that share one scheme: a mutex guards a list of
 * shared entries, and posting copies the matching ones before calling them. Handlers therefore run
 * unlocked and may add, remove or post themselves. The first centre matches by name and object
 * with wildcards, while the second matches exact names and keeps one registration per observer and
 * name.
 */
#include "platform/foundation/NotificationCenter.h"

#include "platform/foundation/DarwinNotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace foundation {

namespace {

// Drops the entries that `matches`, marking each inactive so that a delivery
// already under way skips it. The caller holds the centre's lock.
template<typename Entries, typename Match>
void deactivateAndErase(Entries& entries, Match matches)
{
    // Erasing drops just the list's reference. A delivery under way holds its own shared_ptr, so
    // the entry outlives the erase and its `active` flag can still be read.
    std::erase_if(entries, [&](const auto& e) {
        if (!matches(*e))
            return false;
        e->active = false;
        return true;
    });
}

} // namespace

// Delivery copies the matching entries, then calls each one still active;
// removal clears `active` under the lock, so a removed entry is skipped.
struct NotificationCenter::Entry {
    const void* observer;
    std::string name;
    const void* object;
    Handler handler;
    std::atomic<bool> active{true};
};

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter* center = new NotificationCenter;  // lives until exit, used by static teardown
    return *center;
}

// Repeated registrations are not merged: adding the same observer and name twice means two calls
// per notification.
void NotificationCenter::addObserver(const void* observer, std::string name, const void* object, Handler handler)
{
    auto e = std::make_shared<Entry>();
    e->observer = observer;
    e->name = std::move(name);
    e->object = object;
    e->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(e));
}

void NotificationCenter::removeObserver(const void* observer)
{
    std::lock_guard lock(mutex_);
    deactivateAndErase(entries_, [&](const Entry& e) { return e.observer == observer; });
}

void NotificationCenter::removeObserver(const void* observer, std::string_view name, const void* object)
{
    std::lock_guard lock(mutex_);
    deactivateAndErase(entries_, [&](const Entry& e) {
        // Wildcards work in one direction. An empty `name` removes the observer's entries for all
        // names, but passing "a" leaves an entry registered with an empty name in place.
        return e.observer == observer && (name.empty() || e.name == name) && (!object || e.object == object);
    });
}

void NotificationCenter::postNotification(std::string name, const void* object, std::optional<plist::Value> userInfo)
{
    postNotification(Notification{std::move(name), object, std::move(userInfo)});
}

// An observer added by a handler during this delivery is not in the copied list and first hears
// the next post. A notification with a null object reaches just the entries registered for any
// object.
void NotificationCenter::postNotification(const Notification& n)
{
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if ((e->name.empty() || e->name == n.name) && (!e->object || e->object == n.object))
                matching.push_back(e);
    }
    // `active` is read right before each call, so a handler can cancel those after it. Removal
    // does not wait for a call that has already begun on another thread.
    for (const auto& e : matching)
        if (e->active && e->handler)
            e->handler(n);
}

struct DarwinNotificationCenter::Entry {
    const void* observer;
    std::string name;
    Callback callback;
    std::atomic<bool> active{true};
};

DarwinNotificationCenter& DarwinNotificationCenter::center()
{
    static DarwinNotificationCenter* center = new DarwinNotificationCenter;
    return *center;
}

void DarwinNotificationCenter::addObserver(const void* observer, Callback callback, std::string name, const void*)
{
    auto e = std::make_shared<Entry>();
    e->observer = observer;
    e->name = std::move(name);
    e->callback = std::move(callback);
    std::lock_guard lock(mutex_);
    // Registering the same observer and name again replaces the entry in its old position, so the
    // delivery order stays. The old one is made inactive first, in case a delivery still holds it.
    for (auto& old : entries_) {
        if (old->observer == observer && old->name == e->name) {
            old->active = false;
            old = std::move(e);
            return;
        }
    }
    entries_.push_back(std::move(e));
}

// The name must match exactly; an empty one is no wildcard here, and removeEveryObserver covers
// that case. The last argument is ignored.
void DarwinNotificationCenter::removeObserver(const void* observer, std::string_view name, const void*)
{
    std::lock_guard lock(mutex_);
    deactivateAndErase(entries_, [&](const Entry& e) { return e.observer == observer && e.name == name; });
}

void DarwinNotificationCenter::removeEveryObserver(const void* observer)
{
    std::lock_guard lock(mutex_);
    deactivateAndErase(entries_, [&](const Entry& e) { return e.observer == observer; });
}

void DarwinNotificationCenter::postNotification(std::string_view name)
{
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e->name == name)
                matching.push_back(e);
    }
    // The copy is made before the first callback, so later callbacks do not depend on the caller's
    // buffer. The last two callback arguments are always null.
    const std::string n(name);
    for (const auto& e : matching)
        if (e->active && e->callback)
            e->callback(*this, e->observer, n, nullptr, nullptr);
}

} // namespace foundation
