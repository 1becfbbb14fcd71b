/*
 * Builds storyboards from property list text, in memory or in a temporary bundle, and checks the
 * controllers, views, outlets and actions that come out. The path is the same through most of it:
 * registerClasses makes the local classes known, parse turns XML into a value, Storyboard::load
 * turns that into a storyboard or an error, and a scene is then instantiated and its view tree
 * inspected. Registration has to come before loading, because loading itself rejects class, outlet
 * and action names it does not know. Views are built later still, on the first call to view() of a
 * controller.
 */
#include "platform/ui/Storyboard.h"

#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/ScopedOverrides.h"
#include "platform/foundation/FileSystem.h"
#include "platform/ui/Label.h"
#include "platform/ui/StoryboardRegistry.h"
#include "platform/ui/Switch.h"
#include "platform/ui/VisualEffectView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace ui;

namespace {

// Receives the outlets and actions of the test scenes and keeps what arrived. The view members are
// weak, so a successful lock() shows that the view is alive because something other than this
// controller holds it.
class PanelController : public ViewController {
public:
    void setTitleView(std::shared_ptr<View> v) { title_ = v; }
    void setEffectView(std::shared_ptr<VisualEffectView> v) { effect_ = v; }
    // Takes the general Object pointer, while togglePressed takes a Switch; both signatures are
    // accepted by the registration below.
    void closePressed(Object* sender) { ++closes; lastSender = sender; }
    // Adds 1 only for a switch that is on. The null check comes first, so a missing sender adds 0
    // and is not dereferenced.
    void togglePressed(Switch* sender) { toggles += sender && sender->isOn(); }
    void setNameLabel(std::shared_ptr<Label> v) { name_ = v; }
    std::weak_ptr<Label> name_;
    // Compared by address only and never dereferenced, so it need not keep the sender alive.
    Object* lastSender = nullptr;
    int toggles = 0;
    std::weak_ptr<View> title_;
    std::weak_ptr<VisualEffectView> effect_;
    int closes = 0;
};

// Adds nothing to View; it exists so that a dynamic cast can tell whether the class named in the
// storyboard was really created.
class BadgeView : public View {};

// Each test calls this for itself, so a test can run alone. In a full run the same names are
// registered several times in one process, and that has to be harmless.
void registerClasses()
{
    // The strings are the names used in the storyboard text and have to match it exactly,
    // including the colon that ends an action name. The second argument names the base class.
    StoryboardClass<PanelController>("PanelController", "ViewController")
        .outlet("titleView", &PanelController::setTitleView)
        .outlet("effectView", &PanelController::setEffectView)
        .outlet("nameLabel", &PanelController::setNameLabel)
        .action("closePressed:", &PanelController::closePressed)
        .action("togglePressed:", &PanelController::togglePressed);
    StoryboardClass<BadgeView>("BadgeView", "View");
}

// Wraps the body in the XML header and plist element, so that the tests write only the content.
plist::Value parse(const std::string& body)
{
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + body + "</plist>";
    auto v = plist::read(xml.data(), xml.size());
    // A non-fatal check, because the ASSERT macros return without a value and cannot be used in a
    // function that returns one. On a parse failure the test goes on with the empty value below.
    EXPECT_TRUE(v.has_value()) << body;
    return v.value_or(plist::Value());
}

// A panel scene whose parts the cases below replace.
std::string panel(const std::string& viewClass = "BadgeView", const std::string& outlet = "titleView",
                  const std::string& extraKey = "")
{
    // With the default arguments this is a valid storyboard. viewClass and extraKey change the
    // first subview, and outlet renames the connection to it, so a case can break one part and
    // leave the rest correct. The "plain" scene has neither class nor view.
    return R"(<dict><key>initialScene</key><string>panel</string><key>scenes</key><array>
      <dict><key>identifier</key><string>panel</string><key>class</key><string>PanelController</string>
        <key>view</key><dict><key>frame</key><array><integer>0</integer><integer>0</integer><integer>320</integer><integer>200</integer></array>
          <key>backgroundColor</key><string>#102030</string>
          <key>subviews</key><array>
            <dict><key>class</key><string>)" + viewClass + R"(</string><key>id</key><string>title</string>
              <key>frame</key><array><real>10.5</real><integer>20</integer><integer>100</integer><integer>30</integer></array>
              <key>alpha</key><real>0.5</real><key>autoresizingMask</key><integer>18</integer><key>tag</key><integer>7</integer><key>hidden</key><true/>)" + extraKey + R"(</dict>
            <dict><key>class</key><string>VisualEffectView</string><key>id</key><string>blur</string><key>blurStyle</key><integer>2</integer></dict>
          </array></dict>
        <key>outlets</key><dict><key>)" + outlet + R"(</key><string>title</string><key>effectView</key><string>blur</string></dict>
      </dict>
      <dict><key>identifier</key><string>plain</string></dict>
    </array></dict>)";
}

// Follows a valid storyboard from loading to the finished tree, then repeats it to show that
// scenes are templates and not shared objects.
TEST(Storyboard, ScenesBuildTheirViewTreeAndConnectOutlets)
{
    registerClasses();
    foundation::ErrorPtr error;
    auto sb = Storyboard::load("Panels", parse(panel()), &error);
    ASSERT_TRUE(sb) << (error ? error->description : "");

    auto vc = std::dynamic_pointer_cast<PanelController>(sb->instantiateInitialViewController());
    ASSERT_TRUE(vc);
    // Instantiating must not build the view. The call to view() on the next line does, which is
    // why the outlets are read only after it.
    EXPECT_FALSE(vc->isViewLoaded());
    ViewPtr root = vc->view();
    EXPECT_EQ(root->frame(), Rect(0, 0, 320, 200));
    // The middle pair of #102030 is green: 0x20 is 32, and 32 / 255 is about 0.125.
    EXPECT_NEAR(root->backgroundColor().green, 0x20 / 255.0, 1e-9);
    // Fatal on a wrong count, because the subviews are indexed further down.
    ASSERT_EQ(root->subviews().size(), 2u);

    auto title = vc->title_.lock();
    ASSERT_TRUE(title);
    EXPECT_TRUE(std::dynamic_pointer_cast<BadgeView>(title));
    EXPECT_EQ(title, root->subviews()[0]);
    // The scene gives 10.5 as a real and the other numbers as integers; both kinds are accepted in
    // one array.
    EXPECT_EQ(title->frame(), Rect(10.5, 20, 100, 30));
    EXPECT_EQ(title->alpha(), 0.5);
    EXPECT_EQ(title->tag(), 7);
    EXPECT_TRUE(title->isHidden());
    // The mask is written as the plain number 18, which has to equal these two flags combined.
    EXPECT_EQ(title->autoresizingMask(), AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    auto blur = vc->effect_.lock();
    ASSERT_TRUE(blur);
    // The number 2 given as blurStyle has to arrive as the Dark style.
    EXPECT_EQ(blur->effect()->style(), BlurEffectStyle::Dark);

    // Every instantiation is a new controller with a new tree.
    auto again = std::dynamic_pointer_cast<PanelController>(sb->instantiateViewControllerWithIdentifier("panel"));
    ASSERT_TRUE(again);
    // root and title are still held here, so the second tree cannot reuse their addresses and
    // unequal pointers do mean different views. This call to view() also loads that tree before
    // its outlet is read.
    EXPECT_NE(again->view(), root);
    EXPECT_NE(again->title_.lock(), title);

    auto plain = sb->instantiateViewControllerWithIdentifier("plain");
    // A scene that names no class still yields a controller.
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->view());  // no view in the scene: an empty one
    // An unknown identifier gives null, whereas a storyboard name that is not in the bundle
    // throws, as a later test shows.
    EXPECT_EQ(sb->instantiateViewControllerWithIdentifier("nope"), nullptr);
}

// Mistakes must come out when the storyboard is loaded, before any scene is instantiated, with a
// message that quotes the wrong name.
TEST(Storyboard, FaultsAreNamedAtLoad)
{
    registerClasses();
    // named is the piece of text the error description must contain, quotes included.
    struct Case { std::string storyboard, named; };
    // The first four cases replace one part of panel(); the last three are minimal storyboards of
    // their own. PanelController as a view class is the case of a name that is registered but is
    // of the wrong kind, so it gets a different message from a name that is unknown.
    const Case cases[] = {
        {panel("NoSuchView"), "unknown class \"NoSuchView\""},
        {panel("BadgeView", "missingOutlet"), "unknown outlet \"missingOutlet\""},
        {panel("BadgeView", "titleView", "<key>colour</key><string>red</string>"), "unknown key \"colour\""},
        {panel("PanelController"), "class \"PanelController\" is not a view"},
        {R"(<dict><key>scenes</key><array><dict><key>identifier</key><string>x</string><key>class</key><string>Nope</string></dict></array></dict>)",
         "unknown class \"Nope\" of scene \"x\""},
        {R"(<dict><key>scenes</key><array><dict><key>identifier</key><string>x</string><key>class</key><string>PanelController</string>
             <key>view</key><dict><key>id</key><string>v</string></dict>
             <key>actions</key><array><dict><key>sender</key><string>v</string><key>action</key><string>openPressed:</string></dict></array></dict></array></dict>)",
         "unknown action \"openPressed:\""},
        {R"(<dict><key>initialScene</key><string>y</string><key>scenes</key><array/></dict>)", "unknown initial scene \"y\""},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so the error of one case cannot satisfy the checks of the
        // next.
        foundation::ErrorPtr error;
        EXPECT_EQ(Storyboard::load("Faulty", parse(c.storyboard), &error), nullptr) << c.named;
        // Fatal, because the lines below dereference the error.
        ASSERT_TRUE(error) << c.named;
        EXPECT_NE(error->description.find(c.named), std::string::npos) << error->description;
        // The description must also quote the name passed to load, so that a reader can tell which
        // storyboard is at fault.
        EXPECT_NE(error->description.find("\"Faulty\""), std::string::npos) << error->description;
    }
}

// Goes through real files: Info.plist names the storyboard, the device idiom decides which of its
// keys counts, and the window returned has the initial controller as its root.
TEST(Storyboard, MainInterfaceComesFromTheStoryboardInfoPlistNames)
{
    registerClasses();
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("vell-storyboard-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before the bundle is created.
    auto write = [&](const std::string& file, const std::string& body) {
        std::ofstream(dir / file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" << body << "</plist>";
    };
    // The values carry no extension; "Phone" stands for Phone.storyboard.
    write("Info.plist", "<dict><key>UIMainStoryboardFile</key><string>Phone</string>"
                        "<key>UIMainStoryboardFile~ipad</key><string>Pad</string></dict>");
    write("Phone.storyboard", panel());
    write("Pad.storyboard", "<dict><key>initialScene</key><string>p</string><key>scenes</key><array><dict>"
                            "<key>identifier</key><string>p</string></dict></array></dict>");
    auto bundle = foundation::Bundle::create(dir.string());
    ScopedDeviceOverride device;

    // The idiom has to be set before the load that depends on it. Phone uses the plain key and
    // gets Phone.storyboard; Pad uses the key ending in ~ipad and gets Pad.storyboard.
    device.setIdiom(UserInterfaceIdiom::Phone);
    WindowPtr phone = Storyboard::loadMainInterface(bundle);
    ASSERT_TRUE(phone);
    EXPECT_TRUE(std::dynamic_pointer_cast<PanelController>(phone->rootViewController()));
    EXPECT_EQ(phone->rootViewController()->storyboard()->name(), "Phone");
    EXPECT_FALSE(phone->rootViewController()->isViewLoaded());  // loads when the window shows

    device.setIdiom(UserInterfaceIdiom::Pad);
    WindowPtr pad = Storyboard::loadMainInterface(bundle);
    ASSERT_TRUE(pad);
    EXPECT_EQ(pad->rootViewController()->storyboard()->name(), "Pad");
    device.setIdiom(std::nullopt);

    EXPECT_THROW(Storyboard::storyboardWithName("Missing", bundle), StoryboardError);
    fs::remove_all(dir);
}

// Covers the properties particular to labels, buttons and switches, then fires control events by
// hand to see that they reach the controller's methods.
TEST(Storyboard, ControlsTakeTheirPropertiesAndSendActionsByName)
{
    registerClasses();
    // Outlets and actions refer to views by their id. The button's action gives no event and is
    // expected on touch up inside; the switch's action asks for valueChanged.
    const std::string text = R"(<dict><key>scenes</key><array>
      <dict><key>identifier</key><string>form</string><key>class</key><string>PanelController</string>
        <key>view</key><dict><key>subviews</key><array>
          <dict><key>class</key><string>Label</string><key>id</key><string>name</string>
            <key>text</key><string>Hello</string><key>font</key><dict><key>size</key><integer>22</integer><key>bold</key><true/></dict>
            <key>textColor</key><array><real>1</real><real>0</real><real>0</real><real>0.5</real></array>
            <key>textAlignment</key><integer>1</integer><key>numberOfLines</key><integer>0</integer></dict>
          <dict><key>class</key><string>Button</string><key>id</key><string>close</string><key>title</key><string>Close</string></dict>
          <dict><key>class</key><string>Switch</string><key>id</key><string>toggle</string><key>on</key><true/></dict>
        </array></dict>
        <key>outlets</key><dict><key>nameLabel</key><string>name</string></dict>
        <key>actions</key><array>
          <dict><key>sender</key><string>close</string><key>action</key><string>closePressed:</string></dict>
          <dict><key>sender</key><string>toggle</string><key>action</key><string>togglePressed:</string><key>event</key><string>valueChanged</string></dict>
        </array></dict>
    </array></dict>)";
    foundation::ErrorPtr error;
    auto sb = Storyboard::load("Form", parse(text), &error);
    ASSERT_TRUE(sb) << (error ? error->description : "");
    auto vc = std::dynamic_pointer_cast<PanelController>(sb->instantiateViewControllerWithIdentifier("form"));
    ASSERT_TRUE(vc);
    ViewPtr root = vc->view();
    auto label = vc->name_.lock();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "Hello");
    EXPECT_EQ(label->font().pointSize, 22);
    EXPECT_TRUE(label->font().bold);
    // A colour given as an array holds red, green, blue and alpha, in contrast to the hex string
    // used in panel().
    EXPECT_EQ(label->textColor(), Color::colorWithRed(1, 0, 0, 0.5));
    EXPECT_EQ(label->textAlignment(), TextAlignment::Center);
    // Subviews keep the order of the storyboard: 0 is the label, 1 the button, 2 the switch.
    auto button = std::dynamic_pointer_cast<Button>(root->subviews()[1]);
    auto toggle = std::dynamic_pointer_cast<Switch>(root->subviews()[2]);
    ASSERT_TRUE(button && toggle);
    EXPECT_EQ(button->titleForState(ControlStateNormal), "Close");
    EXPECT_TRUE(toggle->isOn());

    button->sendActionsForControlEvents(ControlEventTouchUpInside);
    EXPECT_EQ(vc->closes, 1);
    EXPECT_EQ(vc->lastSender, button.get());
    toggle->sendActionsForControlEvents(ControlEventTouchUpInside);  // not its event
    toggle->sendActionsForControlEvents(ControlEventValueChanged);
    // One, because the switch is on and only the second event is connected; had the touch event
    // been connected too, this would be 2.
    EXPECT_EQ(vc->toggles, 1);

    // The controls hold their controller weakly.
    std::weak_ptr<PanelController> weak = vc;
    // This was the last strong reference: neither the storyboard nor the controls may keep the
    // controller alive. root and button still hold the views.
    vc.reset();
    EXPECT_TRUE(weak.expired());
    // The target is gone, so sending must do nothing. No count is left to check; the test passes
    // by getting through the call.
    button->sendActionsForControlEvents(ControlEventTouchUpInside);
}

} // namespace
