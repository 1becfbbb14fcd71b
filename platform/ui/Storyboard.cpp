/*
 * Checks property-list storyboards and builds view controllers and their views from them. load()
 * validates the whole description before it makes a Storyboard, so mistakes in any scene show up
 * at once and not when that scene is first opened. Instantiating a scene makes just the controller
 * and tells it its storyboard and scene; loadViewForScene() later builds the view tree and
 * connects outlets and actions to the controller. Loading from a value or a file reports through
 * an error pointer, while the bundle lookup and view building throw StoryboardError.
 */
#include "platform/ui/Storyboard.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/detail/StoryboardControls.h"
#include "platform/ui/StoryboardRegistry.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace ui {
namespace {

using plist::Value;

const char* const kDomain = "StoryboardError";

[[nodiscard]] foundation::ErrorPtr fault(const std::string& storyboard, const std::string& text)
{
    return foundation::makeError(kDomain, 1, "storyboard \"" + storyboard + "\": " + text);
}

// The keys accepted in any view, besides the control properties. A key must be listed here to pass
// checkView() and also be handled in buildView() to have an effect.
const std::set<std::string>& viewKeys()
{
    static const std::set<std::string> keys = {
        "class", "id", "frame", "autoresizingMask", "backgroundColor", "alpha", "hidden", "tag",
        "userInteractionEnabled", "clipsToBounds", "contentMode", "subviews",
    };
    return keys;
}

// The result points into contents, so it is valid only as long as that value lives unchanged. Null
// means that no scene has this identifier.
const Value* sceneNamed(const Value& contents, const std::string& identifier)
{
    if (const Value* scenes = contents.find("scenes"))
        for (const Value& s : scenes->asArray())
            if (const Value* id = s.find("identifier"); id && id->asString() == identifier) return &s;
    return nullptr;
}

// Checks one view and its subviews, collecting ids.
foundation::ErrorPtr checkView(const std::string& sb, const Value& v, std::map<std::string, std::string>& ids)
{
    if (!v.isDictionary()) return fault(sb, "a view is not a dictionary");
    const std::string cls = v.find("class") ? v.find("class")->asString() : "View";
    // Tested before the ancestry, so that a misspelt class is reported as unknown and not as
    // something that is no view.
    if (!isClassRegistered(cls)) return fault(sb, "unknown class \"" + cls + "\"");
    if (!StoryboardRegistry::shared().isSubclass(cls, "View")) return fault(sb, "class \"" + cls + "\" is not a view");
    for (const auto& [key, value] : v.asDictionary()) {
        if (viewKeys().count(key) || isControlPropertyKey(key)) continue;
        return fault(sb, "unknown key \"" + key + "\" in a view of class \"" + cls + "\"");
    }
    if (const Value* id = v.find("id")) {
        // The id is stored with its class, which checkScene() needs later to tell whether the view
        // can send actions. A refused emplace means a duplicate.
        if (!ids.emplace(id->asString(), cls).second) return fault(sb, "view id \"" + id->asString() + "\" used twice");
    }
    // The same map goes down the recursion, so an id must be unique in the whole scene and not
    // just among siblings. The first error stops the walk.
    if (const Value* subs = v.find("subviews"))
        for (const Value& s : subs->asArray())
            if (auto e = checkView(sb, s, ids)) return e;
    return nullptr;
}

foundation::ErrorPtr checkScene(const std::string& sb, const Value& scene)
{
    if (!scene.isDictionary()) return fault(sb, "a scene is not a dictionary");
    const Value* id = scene.find("identifier");
    if (!id || !id->isString()) return fault(sb, "a scene has no identifier");
    const std::string sceneName = id->asString();
    const Value* clsValue = scene.find("class");
    // The default class is applied again when the scene is instantiated and when its view is
    // loaded; the three places must agree.
    const std::string cls = clsValue ? clsValue->asString() : "ViewController";
    if (!isClassRegistered(cls)) return fault(sb, "unknown class \"" + cls + "\" of scene \"" + sceneName + "\"");
    if (!StoryboardRegistry::shared().isSubclass(cls, "ViewController"))
        return fault(sb, "class \"" + cls + "\" of scene \"" + sceneName + "\" is not a view controller");
    for (const auto& [key, value] : scene.asDictionary())
        if (key != "identifier" && key != "class" && key != "view" && key != "outlets" && key != "actions")
            return fault(sb, "unknown key \"" + key + "\" in scene \"" + sceneName + "\"");

    // Made anew for each scene, so two scenes may use the same view id. The view is checked first
    // because outlets and actions are resolved against the ids it collects.
    std::map<std::string, std::string> ids;
    if (const Value* view = scene.find("view"))
        if (auto e = checkView(sb, *view, ids)) return e;
    const auto& reg = StoryboardRegistry::shared();
    if (const Value* outlets = scene.find("outlets"))
        for (const auto& [name, target] : outlets->asDictionary()) {
            // Outlets are looked up by the controller's class, and their targets by view id. Both
            // must be known here, because loading the view skips an unknown outlet without a
            // message.
            if (!reg.outlet(cls, name)) return fault(sb, "unknown outlet \"" + name + "\" of class \"" + cls + "\"");
            if (!ids.count(target.asString()))
                return fault(sb, "outlet \"" + name + "\" names unknown view id \"" + target.asString() + "\"");
        }
    if (const Value* actions = scene.find("actions"))
        for (const Value& a : actions->asArray()) {
            const std::string action = a.find("action") ? a.find("action")->asString() : "";
            const std::string sender = a.find("sender") ? a.find("sender")->asString() : "";
            const std::string event = a.find("event") ? a.find("event")->asString() : "";
            if (!reg.action(cls, action)) return fault(sb, "unknown action \"" + action + "\" of class \"" + cls + "\"");
            auto it = ids.find(sender);
            if (it == ids.end()) return fault(sb, "action \"" + action + "\" names unknown view id \"" + sender + "\"");
            if (!isControlEventName(event)) return fault(sb, "unknown event \"" + event + "\" of action \"" + action + "\"");
            // The sender exists at this point; what remains is whether its class, kept in the map,
            // can send actions at all.
            if (!canSendActions(it->second))
                return fault(sb, "view \"" + sender + "\" of class \"" + it->second + "\" sends no actions");
        }
    return nullptr;
}

// Property lists tell integers from reals, so a coordinate may be written as 10 or as 10.5.
double number(const Value& v) { return v.isReal() ? v.asReal() : double(v.asInt64()); }

// Builds one view, sets its properties, notes its id and then adds its subviews in listed order,
// each complete with its own subtree. The caller's map ends up with every view that has an id.
ViewPtr buildView(const Value& v, const Storyboard& sb, std::map<std::string, ViewPtr>& ids)
{
    const std::string cls = v.find("class") ? v.find("class")->asString() : "View";
    auto view = std::dynamic_pointer_cast<View>(makeObjectOfClass(cls));
    // The cast gives null both when no object was made and when the object is not a View.
    if (!view) throw StoryboardError("storyboard \"" + sb.name() + "\": cannot make class \"" + cls + "\"");
    for (const auto& [key, value] : v.asDictionary()) {
        if (key == "frame" && value.size() == 4) {
            view->setFrame({number(*value.at(0)), number(*value.at(1)), number(*value.at(2)), number(*value.at(3))});
        } else if (key == "backgroundColor") {
            view->setBackgroundColor(colorFromValue(value));
        } else if (key == "alpha") {
            view->setAlpha(number(value));
        } else if (key == "hidden") {
            view->setHidden(value.asBool());
        } else if (key == "tag") {
            view->setTag(long(value.asInt64()));
        } else if (key == "userInteractionEnabled") {
            view->setUserInteractionEnabled(value.asBool());
        } else if (key == "clipsToBounds") {
            view->setClipsToBounds(value.asBool());
        } else if (key == "contentMode") {
            view->setContentMode(ContentMode(value.asInt64()));
        } else if (key == "autoresizingMask") {
            setAutoresizing(*view, std::uint32_t(value.asInt64()));
        } else if (isControlPropertyKey(key)) {
            // Only storyboardWithName() sets a bundle here, so a storyboard loaded directly from a
            // value or file falls back to the main bundle.
            applyControlProperty(*view, key, value, sb.bundle() ? sb.bundle() : foundation::Bundle::mainBundle());
        }
    }
    if (const Value* id = v.find("id")) ids[id->asString()] = view;
    if (const Value* subs = v.find("subviews"))
        for (const Value& s : subs->asArray()) view->addSubview(buildView(s, sb, ids));
    return view;
}

} // namespace

void Storyboard::registerBuiltInClasses()
{
    static bool done = false;
    if (done) return;
    // Set before the registrations, so a nested call returns at once and does not register the
    // classes twice.
    done = true;
    StoryboardClass<ViewController>("ViewController", "");
    StoryboardClass<View>("View", "");
    registerControlClasses();
}

// Returns null and fills error, if given, at the first fault; on success it clears error. The
// built-in classes are registered first because the checks look classes up by name.
StoryboardPtr Storyboard::load(const std::string& name, const plist::Value& contents, foundation::ErrorPtr* error)
{
    registerBuiltInClasses();
    auto fail = [&](foundation::ErrorPtr e) -> StoryboardPtr {
        if (error) *error = std::move(e);
        return nullptr;
    };
    if (!contents.isDictionary()) return fail(fault(name, "not a dictionary"));
    for (const auto& [key, value] : contents.asDictionary())
        if (key != "scenes" && key != "initialScene") return fail(fault(name, "unknown key \"" + key + "\""));
    const Value* scenes = contents.find("scenes");
    if (!scenes || !scenes->isArray()) return fail(fault(name, "no scenes"));
    std::set<std::string> identifiers;
    for (const Value& scene : scenes->asArray()) {
        if (auto e = checkScene(name, scene)) return fail(e);
        // checkScene() has already made sure that the identifier exists, so it can be used without
        // another test. A failed insert means that an earlier scene has the same name.
        if (!identifiers.insert(scene.find("identifier")->asString()).second)
            return fail(fault(name, "scene \"" + scene.find("identifier")->asString() + "\" defined twice"));
    }
    // Stays empty when the key is missing, which is allowed: such a storyboard has no initial view
    // controller, but its scenes can still be made by identifier.
    std::string initial;
    if (const Value* i = contents.find("initialScene")) {
        initial = i->asString();
        if (!identifiers.count(initial)) return fail(fault(name, "unknown initial scene \"" + initial + "\""));
    }
    StoryboardPtr sb(new Storyboard);
    sb->name_ = name;
    sb->contents_ = contents;
    sb->initialScene_ = initial;
    if (error) *error = nullptr;
    return sb;
}

StoryboardPtr Storyboard::loadFile(const std::string& path, foundation::ErrorPtr* error)
{
    // For a path without a slash, npos + 1 wraps to 0 and the whole path is kept. Thus both
    // Main.storyboard and dir/Main.storyboard give the name Main.
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (auto dot = name.rfind(".storyboard"); dot != std::string::npos) name.erase(dot);
    std::optional<Value> contents = plist::readFile(path);
    if (!contents) {
        if (error) *error = fault(name, "cannot read " + path);
        return nullptr;
    }
    return load(name, *contents, error);
}

StoryboardPtr Storyboard::storyboardWithName(const std::string& name, foundation::BundlePtr bundle)
{
    if (!bundle) bundle = foundation::Bundle::mainBundle();
    const auto path = bundle ? bundle->pathForResource(name, "storyboard") : std::nullopt;
    if (!path) throw StoryboardError("storyboard \"" + name + "\": not in the bundle");
    foundation::ErrorPtr error;
    StoryboardPtr sb = loadFile(*path, &error);
    // Both failure paths of loadFile() fill error when it is passed, so there is a description to
    // throw.
    if (!sb) throw StoryboardError(error->description);
    sb->bundle_ = std::move(bundle);
    return sb;
}

// Returns null when there is no bundle or it names no main storyboard, which is no error. Once a
// storyboard is named, failing to load it or finding no initial scene throws.
WindowPtr Storyboard::loadMainInterface(foundation::BundlePtr bundle)
{
    if (!bundle) bundle = foundation::Bundle::mainBundle();
    if (!bundle) return nullptr;
    std::string name;
    // On a pad the specific key comes first, and the general one is used when that yields nothing.
    if (Device::currentDevice().userInterfaceIdiom() == UserInterfaceIdiom::Pad)
        name = bundle->infoString("UIMainStoryboardFile~ipad");
    if (name.empty()) name = bundle->infoString("UIMainStoryboardFile");
    if (name.empty()) return nullptr;
    StoryboardPtr sb = storyboardWithName(name, bundle);
    ViewControllerPtr root = sb->instantiateInitialViewController();
    if (!root) throw StoryboardError("storyboard \"" + name + "\": no initial scene");
    WindowPtr window = Window::create(Screen::mainScreen().bounds());
    window->setRootViewController(std::move(root));
    return window;
}

void Storyboard::installMainInterfaceLoader()
{
    // Only registers the loader; the storyboard is read when the application runs it. The window
    // goes to the delegate, so without one it is not assigned.
    Application::setMainInterfaceLoader([](Application& app) {
        WindowPtr window = loadMainInterface();
        if (window && app.delegate()) app.delegate()->setWindow(window);
    });
}

ViewControllerPtr Storyboard::instantiateInitialViewController()
{
    return initialScene_.empty() ? nullptr : instantiateViewControllerWithIdentifier(initialScene_);
}

// Makes the controller but not its view, and gives it what it needs to call loadViewForScene().
// Returns null for an unknown scene or when no view controller could be made. The storyboard must
// itself be held by a shared pointer, as shared_from_this() requires.
ViewControllerPtr Storyboard::instantiateViewControllerWithIdentifier(const std::string& identifier)
{
    const Value* scene = sceneNamed(contents_, identifier);
    if (!scene) return nullptr;
    const std::string cls = scene->find("class") ? scene->find("class")->asString() : "ViewController";
    auto vc = std::dynamic_pointer_cast<ViewController>(makeObjectOfClass(cls));
    if (!vc) return nullptr;
    vc->setStoryboardScene(shared_from_this(), identifier);
    return vc;
}

// Returns null when the scene is unknown or describes no view. The owner should be of the scene's
// class, since the outlet setters and actions are looked up by that class and then applied to the
// owner.
ViewPtr Storyboard::loadViewForScene(const std::string& identifier, ViewController& owner)
{
    const Value* scene = sceneNamed(contents_, identifier);
    if (!scene) return nullptr;
    const Value* viewValue = scene->find("view");
    if (!viewValue) return nullptr;
    std::map<std::string, ViewPtr> ids;
    ViewPtr root = buildView(*viewValue, *this, ids);
    const std::string cls = scene->find("class") ? scene->find("class")->asString() : "ViewController";
    const auto& reg = StoryboardRegistry::shared();
    // Connected after the whole tree is built, so an outlet may name a view at any depth. Outlets
    // are set before actions are connected.
    if (const Value* outlets = scene->find("outlets"))
        for (const auto& [name, target] : outlets->asDictionary())
            if (const auto* setter = reg.outlet(cls, name)) (*setter)(owner, ids[target.asString()]);
    if (const Value* actions = scene->find("actions"))
        for (const Value& a : actions->asArray()) {
            const std::string action = a.find("action")->asString();
            const std::string event = a.find("event") ? a.find("event")->asString() : "";
            const auto* method = reg.action(cls, action);
            ViewPtr sender = ids[a.find("sender")->asString()];
            if (!method || !sender) continue;
            // Held weakly because the controller may own the view that holds this connection, and
            // a strong pointer would then keep both alive for good. Once the controller is gone,
            // the lock fails and the event does nothing.
            std::weak_ptr<Object> target = owner.shared_from_this();
            connectAction(*sender, event, [target, fn = *method](Object* from) {
                if (auto t = target.lock()) fn(*t, from);
            });
        }
    return root;
}

} // namespace ui
