/*
 * Supplies the storyboard loader with what is specific to controls: class registration, the list
 * of control keys, and the conversion of property-list values into setter calls and event targets.
 * Checks work on names alone and need no view, while applyControlProperty and connectAction work
 * on a live view and find its type by dynamic_cast. canSendActions depends on the superclass links
 * that registerControlClasses puts in the shared registry.
 */
#include "platform/ui/detail/StoryboardControls.h"

#include "platform/foundation/FileSystem.h"
#include "platform/ui/BundleImage.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/StoryboardRegistry.h"
#include "platform/ui/Switch.h"
#include "platform/ui/VisualEffectView.h"

#include <cstdlib>
#include <set>

namespace ui {
namespace {

// A property list keeps integers and reals apart, so 12 and 12.0 must both be accepted wherever a
// number is wanted.
double number(const plist::Value& v) { return v.isReal() ? v.asReal() : double(v.asInt64()); }

Font fontFromValue(const plist::Value& v)
{
    // A bare number means the system font at that size. In a dictionary, each absent key leaves
    // Font's own default in place.
    if (!v.isDictionary()) return Font::systemFontOfSize(number(v));
    Font f;
    if (const plist::Value* family = v.find("family")) f.family = family->asString();
    if (const plist::Value* size = v.find("size")) f.pointSize = number(*size);
    if (const plist::Value* bold = v.find("bold")) f.bold = bold->asBool();
    return f;
}

} // namespace

void registerControlClasses()
{
    // The temporary's constructor does the registering. Superclasses are stored as names and
    // resolved at lookup, so the order of these lines does not matter.
    StoryboardClass<ImageView>("ImageView", "View");
    StoryboardClass<Label>("Label", "View");
    StoryboardClass<Control>("Control", "View");
    StoryboardClass<Button>("Button", "Control");
    StoryboardClass<Switch>("Switch", "Control");
    StoryboardClass<ScrollView>("ScrollView", "View");
    StoryboardClass<VisualEffectView>("VisualEffectView", "View");
}

bool isControlPropertyKey(const std::string& key)
{
    // Must be kept in step with the keys applyControlProperty handles.
    static const std::set<std::string> keys = {
        "text", "textColor", "font", "textAlignment", "numberOfLines", "image", "title", "titleColor", "on", "blurStyle",
    };
    return keys.count(key) != 0;
}

Color colorFromValue(const plist::Value& value)
{
    if (value.isArray() && value.size() >= 3) {
        // The fourth component is optional; three numbers give an opaque colour.
        const double a = value.size() >= 4 ? number(*value.at(3)) : 1.0;
        return Color::colorWithRed(number(*value.at(0)), number(*value.at(1)), number(*value.at(2)), a);
    }
    const std::string& s = value.asString();
    if ((s.size() == 7 || s.size() == 9) && s[0] == '#') {
        // The lengths above include the '#'. For "#FF000080", v is 0xFF000080; shifting out the
        // low byte leaves rgb 0xFF0000, and alpha becomes 0x80 / 255, about 0.5.
        const unsigned long v = std::strtoul(s.c_str() + 1, nullptr, 16);
        const bool alpha = s.size() == 9;
        const unsigned long rgb = alpha ? v >> 8 : v;
        return Color::colorWithRed(((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0,
                                   alpha ? (v & 0xff) / 255.0 : 1.0);
    }
    return Color::clear();
}

void setAutoresizing(View& view, std::uint32_t mask) { view.setAutoresizingMask(mask); }

void applyControlProperty(View& view, const std::string& key, const plist::Value& value,
                          const foundation::BundlePtr& bundle)
{
    // The casts also match subclasses, so a registered subclass of Label takes the Label keys. A
    // key that does not belong to the view's class is ignored: "on" does nothing to a Label.
    if (auto* label = dynamic_cast<Label*>(&view)) {
        if (key == "text") label->setText(value.asString());
        else if (key == "textColor") label->setTextColor(colorFromValue(value));
        else if (key == "font") label->setFont(fontFromValue(value));
        else if (key == "textAlignment") label->setTextAlignment(TextAlignment(value.asInt64()));
        else if (key == "numberOfLines") label->setNumberOfLines(int(value.asInt64()));
    } else if (auto* button = dynamic_cast<Button*>(&view)) {
        if (key == "title") button->setTitle(value.asString());
        else if (key == "titleColor") button->setTitleColor(colorFromValue(value));
        else if (key == "font") button->setTitleFont(fontFromValue(value));
        else if (key == "image") button->setImage(imageNamed(value.asString(), bundle));
    } else if (auto* imageView = dynamic_cast<ImageView*>(&view)) {
        if (key == "image") imageView->setImage(imageNamed(value.asString(), bundle));
    } else if (auto* toggle = dynamic_cast<Switch*>(&view)) {
        if (key == "on") toggle->setOn(value.asBool());
    } else if (auto* effect = dynamic_cast<VisualEffectView*>(&view)) {
        if (key == "blurStyle") effect->setEffect(BlurEffect::effectWithStyle(BlurEffectStyle(value.asInt64())));
    }
}

bool isControlEventName(const std::string& event)
{
    // The event is optional, so an empty name is valid; connectAction then chooses one by the
    // sender's class.
    return event.empty() || event == "touchUpInside" || event == "valueChanged";
}

bool canSendActions(const std::string& className) { return StoryboardRegistry::shared().isSubclass(className, "Control"); }

void connectAction(View& sender, const std::string& event, std::function<void(Object*)> action)
{
    auto* control = dynamic_cast<Control*>(&sender);
    if (!control) return;
    std::uint32_t events = ControlEventTouchUpInside;
    // With no event named, a Switch reports ValueChanged and other controls TouchUpInside. An
    // explicit name overrides this.
    if (event == "valueChanged" || (event.empty() && dynamic_cast<Switch*>(control))) events = ControlEventValueChanged;
    // The closure owns the action and passes the control on as the sender.
    control->addTarget([action = std::move(action)](Control& c) { action(&c); }, events);
}

} // namespace ui
