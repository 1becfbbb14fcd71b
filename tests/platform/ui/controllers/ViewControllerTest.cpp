/*
 * Writes the callbacks that view controllers receive into one shared log and compares it with the
 * exact order expected for loading, presenting, dismissing and resizing. The fixture shows a
 * window and then gives it controller A as root, so the log already holds A's own entries when a
 * test begins. A test that examines later steps therefore clears the log first. Status bar state
 * and key commands are checked directly, without the log.
 */
#include "platform/ui/ViewController.h"

#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScopedOverrides.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ui;

namespace {

// Shared by all Logged controllers, because the order between two controllers is what matters. It
// is cleared before and after each test.
std::vector<std::string> gLog;

// An entry is the controller's name and the callback. Where "(in)" or "(out)" follows, it tells
// whether the controller had a window at that moment, so the log also shows when the view entered
// or left it.
class Logged : public ViewController {
public:
    explicit Logged(std::string name = "vc") : name_(std::move(name)) {}
    void viewDidLoad() override { gLog.push_back(name_ + ".didLoad"); }
    void viewWillAppear(bool) override { gLog.push_back(name_ + ".willAppear" + (window() ? "(in)" : "(out)")); }
    void viewDidAppear(bool) override { gLog.push_back(name_ + ".didAppear" + (window() ? "(in)" : "(out)")); }
    void viewWillDisappear(bool) override { gLog.push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { gLog.push_back(name_ + ".didDisappear" + (window() ? "(in)" : "(out)")); }
    bool prefersStatusBarHidden() const override { return hideStatusBar; }
    void viewWillTransitionToSize(Size s, const TransitionCoordinator*) override
    {
        gLog.push_back(name_ + ".transition " + std::to_string(int(s.width)) + "x" + std::to_string(int(s.height)));
    }
    void willAnimateRotationToInterfaceOrientation(long o, double) override
    {
        gLog.push_back(name_ + ".rotate " + std::to_string(o));
    }
    // A plain field that signals nothing when changed; a test that flips it on a visible
    // controller calls setNeedsStatusBarAppearanceUpdate afterwards.
    bool hideStatusBar = false;

private:
    std::string name_;
};

class ViewControllerTest : public ::testing::Test {
protected:
    // The window is made visible before it gets its root, so setting the root runs A's whole
    // appearance sequence at once, before the test body.
    void SetUp() override
    {
        gLog.clear();
        window = Window::create({0, 0, 1024, 768});
        window->makeKeyAndVisible();
        root = std::make_shared<Logged>("A");
        window->setRootViewController(root);
    }
    void TearDown() override { gLog.clear(); }
    WindowPtr window;
    std::shared_ptr<Logged> root;
};

TEST_F(ViewControllerTest, ViewLoadsOnceOnFirstUse)
{
    auto vc = std::make_shared<Logged>("B");
    EXPECT_FALSE(vc->isViewLoaded());
    // Drops the entries A made in SetUp, so that the comparison below sees B alone.
    gLog.clear();
    ViewPtr v = vc->view();
    EXPECT_TRUE(vc->isViewLoaded());
    EXPECT_EQ(vc->view(), v);
    // view() was called twice, yet there is one entry. B has loaded without appearing, since it is
    // in no window.
    EXPECT_EQ(gLog, (std::vector<std::string>{"B.didLoad"}));
    // The responder chain runs from the view to its controller.
    EXPECT_EQ(v->nextResponder(), vc.get());
}

TEST_F(ViewControllerTest, RootAppearsInTheWindow)
{
    // These entries come from SetUp. The view loads first, hears that it will appear while still
    // outside the window, and hears that it has appeared once inside.
    EXPECT_EQ(gLog, (std::vector<std::string>{"A.didLoad", "A.willAppear(out)", "A.didAppear(in)"}));
    EXPECT_EQ(root->view()->superview(), window.get());
    EXPECT_EQ(root->view()->frame(), window->bounds());
    // With the view leading to its controller, the responder chain runs on from the root
    // controller to the window.
    EXPECT_EQ(root->nextResponder(), window.get());
}

// Walks through a full screen presentation and back without animation, so that the callbacks have
// all arrived when each call returns.
TEST_F(ViewControllerTest, FullScreenPresentationAndDismissalOrder)
{
    auto b = std::make_shared<Logged>("B");
    gLog.clear();
    bool presented = false;
    root->presentViewController(b, false, [&] { presented = true; });
    // A is told it has disappeared only after B has appeared, and by then A's view is out of the
    // window.
    EXPECT_EQ(gLog, (std::vector<std::string>{"B.didLoad", "A.willDisappear", "B.willAppear(out)", "B.didAppear(in)",
                                              "A.didDisappear(out)"}));
    EXPECT_EQ(root->presentedViewController(), b);
    EXPECT_EQ(b->presentingViewController(), root.get());
    EXPECT_EQ(b->view()->frame(), window->bounds());
    EXPECT_EQ(ViewController::topControllerOf(*window), b.get());
    // The completion never runs inside the call.
    EXPECT_FALSE(presented);
    // The completion runs from the main loop, so the loop has to be run here; five seconds is the
    // limit, not a fixed wait.
    EXPECT_TRUE(dispatch::runMainUntil([&] { return presented; }, std::chrono::seconds(5)));

    // A second presentation while one is up does nothing.
    auto c = std::make_shared<Logged>("C");
    gLog.clear();
    root->presentViewController(c, false);
    EXPECT_TRUE(gLog.empty());
    // The refused controller is left untouched: not even its view has been loaded.
    EXPECT_FALSE(c->isViewLoaded());

    // Dismissal sent to the presented controller.
    b->dismissViewControllerAnimated(false);
    // The mirror image of the presentation. There is no second "A.didLoad", because A kept its
    // view while it was covered.
    EXPECT_EQ(gLog, (std::vector<std::string>{"B.willDisappear", "A.willAppear(out)", "A.didAppear(in)",
                                              "B.didDisappear(out)"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(b->presentingViewController(), nullptr);
    EXPECT_EQ(root->view()->superview(), window.get());

    // Dismissing with nothing presented does nothing.
    gLog.clear();
    root->dismissViewControllerAnimated(false);
    EXPECT_TRUE(gLog.empty());
}

TEST_F(ViewControllerTest, StatusBarFollowsTheControllerOnTop)
{
    auto b = std::make_shared<Logged>("B");
    b->hideStatusBar = true;
    root->setNeedsStatusBarAppearanceUpdate();
    EXPECT_FALSE(ViewController::statusBarHiddenByControllers());
    root->presentViewController(b, false);
    // Presenting alone brings the status bar up to date; B has not asked for an update.
    EXPECT_TRUE(ViewController::statusBarHiddenByControllers());
    EXPECT_TRUE(Application::sharedApplication().isStatusBarHidden());
    b->hideStatusBar = false;
    b->setNeedsStatusBarAppearanceUpdate();
    EXPECT_FALSE(ViewController::statusBarHiddenByControllers());
    // Hides the bar again so that the dismissal has something to undo: afterwards A decides, and A
    // shows it.
    b->hideStatusBar = true;
    b->setNeedsStatusBarAppearanceUpdate();
    b->dismissViewControllerAnimated(false);
    EXPECT_FALSE(ViewController::statusBarHiddenByControllers());
}

TEST_F(ViewControllerTest, ResizeReachesEveryControllerOnScreen)
{
    auto b = std::make_shared<Logged>("B");
    root->presentViewController(b, false);
    struct Case { const char* version; std::vector<std::string> log; };
    // The window starts at 1024x768 and the loop swaps the sides before each case, giving
    // 768x1024, 1024x768 and 768x1024. The expected sizes thus depend on the order of the cases,
    // and one inserted here turns those after it. A is covered by B but is told all the same, and
    // first.
    const Case cases[] = {
        {"9.3", {"A.transition 768x1024", "B.transition 768x1024"}},
        {"8.0", {"A.transition 1024x768", "B.transition 1024x768"}},
        // Below 8.0 the old rotation callback comes too; portrait is 1, landscape 3.
        {"7.1", {"A.transition 768x1024", "A.rotate 1", "B.transition 768x1024", "B.rotate 1"}},
    };
    Size size{1024, 768};
    ScopedDeviceOverride device;
    for (const Case& c : cases) {
        // Set before the resize, since the version decides which callbacks the resize sends.
        device.setSystemVersion(std::string(c.version));
        size = Size{size.height, size.width};
        gLog.clear();
        window->resizeTo(size);
        EXPECT_EQ(gLog, c.log) << c.version;
        EXPECT_EQ(b->view()->frame(), Rect({0, 0}, size));
    }
    device.setSystemVersion(std::nullopt);
    // Same size: no callback.
    gLog.clear();
    // size still holds the last case's value, which the window already has.
    window->resizeTo(size);
    EXPECT_TRUE(gLog.empty());
}

class KeyController : public ViewController {
public:
    bool canBecomeFirstResponder() const override { return true; }
    std::vector<KeyCommandPtr> keyCommands() override
    {
        // Registered with no modifiers, which the test below relies on.
        return {KeyCommand::keyCommandWithInput(KeyInputUpArrow, 0, &KeyController::up)};
    }
    void up(const KeyCommand&) { ++ups; }
    int ups = 0;
};

TEST_F(ViewControllerTest, FirstResponderControllerOffersKeyCommands)
{
    auto keys = std::make_shared<KeyController>();
    root->presentViewController(keys, false);
    ASSERT_TRUE(keys->becomeFirstResponder());
    EXPECT_TRUE(window->pressKey(KeyInputUpArrow, 0));
    // Modifiers have to match exactly: with shift the command does not apply, the key is reported
    // as not handled, and the count below stays at 1.
    EXPECT_FALSE(window->pressKey(KeyInputUpArrow, KeyModifierShift));
    EXPECT_EQ(keys->ups, 1);
    keys->resignFirstResponder();
}

} // namespace
