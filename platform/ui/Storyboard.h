#pragma once
// Storyboards: scenes of view controllers with their view trees, in a format
// of our own that is easy to edit by hand: an XML property list.
//
//   <dict>
//     <key>initialScene</key> <string>main</string>          (optional)
//     <key>scenes</key> <array>
//       <dict>
//         <key>identifier</key> <string>main</string>
//         <key>class</key> <string>MyController</string>      (a ViewController)
//         <key>view</key> <dict> ...view... </dict>            (optional)
//         <key>outlets</key> <dict> <key>titleLabel</key> <string>title</string> </dict>
//         <key>actions</key> <array> <dict>
//             <key>sender</key> <string>done</string>          (a view id)
//             <key>action</key> <string>donePressed:</string>  (a method of the controller)
//             <key>event</key> <string>touchUpInside</string>  (or valueChanged; optional)
//         </dict> </array>
//       </dict>
//     </array>
//   </dict>
//
// A view: "class" (View, ImageView, Label, Button, Switch, ScrollView,
// VisualEffectView or any registered View class; default View), "id" (the
// name outlets and actions use), "frame" [x, y, width, height],
// "autoresizingMask" (the platform's bits), "backgroundColor" ("#RRGGBB",
// "#RRGGBBAA" or [r, g, b, a] from 0 to 1), "alpha", "hidden", "tag",
// "userInteractionEnabled", "clipsToBounds", "contentMode", "text",
// "textColor", "font" ({"family", "size", "bold"} or a size), "textAlignment",
// "numberOfLines", "image" (a bundle resource name, PNG unless it has a type),
// "title", "titleColor", "on", "blurStyle" and "subviews" [views].
//
// Everything is checked when the storyboard is loaded: an unknown class,
// outlet, action, view id, or key is an error that names it. Outlets and
// actions are looked up in the StoryboardRegistry by the scene's class; views
// are made through the class registry. Each instantiation builds a fresh view
// tree when the controller's view loads. Main thread only.

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/foundation/Bundle.h"

namespace ui {

class Storyboard;
using StoryboardPtr = std::shared_ptr<Storyboard>;

struct StoryboardError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Storyboard : public std::enable_shared_from_this<Storyboard> {
public:
    // "<name>.storyboard" from the bundle (the main bundle when null). A
    // missing or faulty storyboard is a programming error: throws
    // StoryboardError naming the fault.
    static StoryboardPtr storyboardWithName(const std::string& name, foundation::BundlePtr bundle = nullptr);
    // nullptr and `error` on a fault.
    static StoryboardPtr load(const std::string& name, const plist::Value& contents, foundation::ErrorPtr* error);
    static StoryboardPtr loadFile(const std::string& path, foundation::ErrorPtr* error);

    const std::string& name() const { return name_; }
    ViewControllerPtr instantiateInitialViewController();
    // nullptr for an unknown identifier.
    ViewControllerPtr instantiateViewControllerWithIdentifier(const std::string& identifier);

    // Used by ViewController::loadView: the scene's view tree, with the
    // controller's outlets and actions connected.
    ViewPtr loadViewForScene(const std::string& identifier, ViewController& owner);

    // The application's main interface: the storyboard that Info.plist names
    // ("UIMainStoryboardFile~ipad" on a pad when present, else
    // "UIMainStoryboardFile"), its initial controller as the root of a new
    // window the size of the main screen. nullptr when Info.plist names none.
    static WindowPtr loadMainInterface(foundation::BundlePtr bundle = nullptr);
    // Makes loadMainInterface what ApplicationMain runs before launching (it
    // becomes the delegate's window). The application's main calls this once.
    static void installMainInterfaceLoader();

    // The registry entries of the classes the format names (done once, on the first load).
    static void registerBuiltInClasses();

    // Where images by resource name come from: the storyboard's bundle, else the main bundle.
    const foundation::BundlePtr& bundle() const { return bundle_; }

private:
    Storyboard() = default;
    std::string name_;
    plist::Value contents_;
    std::string initialScene_;
    foundation::BundlePtr bundle_;
};

} // namespace ui
