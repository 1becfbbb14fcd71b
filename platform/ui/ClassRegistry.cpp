/*
 * Maps class names to factories behind one mutex, so registration and lookup may come from
 * different threads; registering a name again replaces its factory.
 */
#include "platform/ui/ClassRegistry.h"

#include <map>
#include <mutex>

namespace ui {

namespace {
std::mutex g_mutex;
std::map<std::string, ObjectFactory>& registry()
{
    static std::map<std::string, ObjectFactory> r;
    return r;
}
} // namespace

void registerClassFactory(const std::string& name, ObjectFactory factory)
{
    std::lock_guard lock(g_mutex);
    registry()[name] = std::move(factory);
}

std::shared_ptr<Object> makeObjectOfClass(const std::string& name)
{
    ObjectFactory f;
    {
        std::lock_guard lock(g_mutex);
        auto it = registry().find(name);
        if (it == registry().end())
            return nullptr;
        // The factory is copied out and run after the lock is released, so it may use the registry
        // itself without deadlocking.
        f = it->second;
    }
    return f();
}

bool isClassRegistered(const std::string& name)
{
    std::lock_guard lock(g_mutex);
    return registry().count(name) != 0;
}

} // namespace ui
