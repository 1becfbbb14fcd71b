/*
 * Keeps one process-wide table from class name to superclass, outlets and actions, and answers
 * lookups by walking the superclass names upwards. Links are plain strings resolved at each step,
 * so a class may be registered before its superclass.
 */
#include "platform/ui/StoryboardRegistry.h"

namespace ui {
namespace {
constexpr int kMaxDepth = 64;  // a superclass loop ends here instead of spinning
}

StoryboardRegistry& StoryboardRegistry::shared()
{
    static StoryboardRegistry registry;
    return registry;
}

StoryboardRegistry::ClassInfo& StoryboardRegistry::registerClass(const std::string& name, std::string superclass)
{
    // References into a std::map survive later insertions, which lets StoryboardClass keep this
    // one while other classes register. Registering the name again empties the same object in
    // place.
    ClassInfo& info = classes_[name];
    info = ClassInfo{std::move(superclass), {}, {}};
    return info;
}

const StoryboardRegistry::ClassInfo* StoryboardRegistry::find(const std::string& name) const
{
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : &it->second;
}

bool StoryboardRegistry::isSubclass(const std::string& name, const std::string& ancestor) const
{
    std::string n = name;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        // Compared before the lookup, so a name matches itself, or an ancestor named by the last
        // link, even when that name has no entry.
        if (n == ancestor) return true;
        const ClassInfo* c = find(n);
        if (!c || c->superclass.empty()) return false;
        n = c->superclass;
    }
    return false;
}

const StoryboardRegistry::OutletSetter* StoryboardRegistry::outlet(const std::string& className, const std::string& outlet) const
{
    std::string n = className;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        const ClassInfo* c = find(n);
        // Also ends the walk past a root class, whose superclass is empty or has no entry.
        if (!c) return nullptr;
        // The nearest class wins, so a subclass can replace an inherited outlet of the same name.
        if (auto it = c->outlets.find(outlet); it != c->outlets.end()) return &it->second;
        n = c->superclass;
    }
    return nullptr;
}

const StoryboardRegistry::Action* StoryboardRegistry::action(const std::string& className, const std::string& action) const
{
    std::string n = className;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        const ClassInfo* c = find(n);
        if (!c) return nullptr;
        if (auto it = c->actions.find(action); it != c->actions.end()) return &it->second;
        n = c->superclass;
    }
    return nullptr;
}

} // namespace ui
