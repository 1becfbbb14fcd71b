#pragma once
// The storyboard loader's knowledge of the view classes it can configure:
// which keys each takes, how values become properties, and which views send
// actions. Internal to Storyboard.cpp.

#include "platform/foundation/PropertyList.h"
#include "platform/ui/Color.h"
#include "platform/ui/View.h"

#include <functional>
#include <string>

#include "platform/foundation/Bundle.h"

namespace ui {

void registerControlClasses();
bool isControlPropertyKey(const std::string& key);
void applyControlProperty(View& view, const std::string& key, const plist::Value& value,
                          const foundation::BundlePtr& bundle);
Color colorFromValue(const plist::Value& value);
void setAutoresizing(View& view, std::uint32_t mask);
// "" (the control's usual event), "touchUpInside", "valueChanged".
bool isControlEventName(const std::string& event);
bool canSendActions(const std::string& className);
void connectAction(View& sender, const std::string& event, std::function<void(Object* sender)> action);

} // namespace ui
