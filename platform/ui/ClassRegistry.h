#pragma once
// Classes by name, for the application delegate named to ApplicationMain and
// for the classes an interface file names. Registration is explicit (static
// libraries drop unreferenced self-registering objects).

#include "platform/ui/Responder.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {

using ObjectFactory = std::function<std::shared_ptr<Object>()>;

void registerClassFactory(const std::string& name, ObjectFactory factory);
// A new instance of the named class; nullptr when no class has that name.
std::shared_ptr<Object> makeObjectOfClass(const std::string& name);
bool isClassRegistered(const std::string& name);

// Registers T under `name` and returns the name (so main can pass it on).
template <class T>
std::string registerClass(std::string name)
{
    registerClassFactory(name, [] { return std::static_pointer_cast<Object>(std::make_shared<T>()); });
    return name;
}

} // namespace ui
