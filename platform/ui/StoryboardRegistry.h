#pragma once
// What storyboards may connect, per class name: its superclass, and its
// outlets (a setter taking the connected object) and actions (a method taking
// the sender), found by name, walking up the superclasses. Each class fills
// its entry once, explicitly (for example from main), through
// StoryboardClass<T>, which also registers the class's factory in the class
// registry. Main thread only.

#include "platform/ui/ClassRegistry.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ui {

class StoryboardRegistry {
public:
    using OutletSetter = std::function<void(Object& owner, const std::shared_ptr<Object>& value)>;
    using Action = std::function<void(Object& target, Object* sender)>;

    struct ClassInfo {
        std::string superclass;
        std::map<std::string, OutletSetter> outlets;
        std::map<std::string, Action> actions;
    };

    static StoryboardRegistry& shared();

    // Registering a name again starts its entry afresh.
    ClassInfo& registerClass(const std::string& name, std::string superclass);
    bool isKnown(const std::string& name) const { return classes_.count(name) != 0; }
    // True when `name` is `ancestor` or inherits from it.
    bool isSubclass(const std::string& name, const std::string& ancestor) const;
    const OutletSetter* outlet(const std::string& className, const std::string& outlet) const;
    const Action* action(const std::string& className, const std::string& action) const;

private:
    const ClassInfo* find(const std::string& name) const;
    std::map<std::string, ClassInfo> classes_;
};

// Typed registration:
//   StoryboardClass<MyController>("MyController", "ViewController")
//       .outlet("titleLabel", &MyController::setTitleLabel)
//       .action("donePressed:", &MyController::donePressed);
template <class T>
class StoryboardClass {
public:
    StoryboardClass(const std::string& name, std::string superclass)
        : info_(StoryboardRegistry::shared().registerClass(name, std::move(superclass)))
    {
        registerClass<T>(name);
    }

    template <class V>
    StoryboardClass& outlet(const std::string& name, void (T::*setter)(std::shared_ptr<V>))
    {
        info_.outlets[name] = [setter](Object& owner, const std::shared_ptr<Object>& value) {
            auto* self = dynamic_cast<T*>(&owner);
            auto typed = std::dynamic_pointer_cast<V>(value);
            if (self && (typed || !value)) (self->*setter)(std::move(typed));
        };
        return *this;
    }
    template <class S>
    StoryboardClass& action(const std::string& name, void (T::*method)(S* sender))
    {
        info_.actions[name] = [method](Object& target, Object* sender) {
            if (auto* self = dynamic_cast<T*>(&target)) (self->*method)(dynamic_cast<S*>(sender));
        };
        return *this;
    }

private:
    StoryboardRegistry::ClassInfo& info_;
};

} // namespace ui
