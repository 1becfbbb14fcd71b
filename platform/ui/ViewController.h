#pragma once
// View controllers: a view loaded on first use, appearance callbacks, full-
// screen presentation, the status bar wish, and the two rotation callbacks.
//
// Appearance order. Presenting B from A (full screen): B's view loads
// (viewDidLoad), A.viewWillDisappear, B.viewWillAppear, B's view goes into the
// window over A's, B.viewDidAppear, A's view leaves the window,
// A.viewDidDisappear; the completion runs later on the main queue.
// Dismissing reverses it: B.viewWillDisappear, A.viewWillAppear, A's view
// returns, B's view leaves, A.viewDidAppear, B.viewDidDisappear. A window's
// root controller appears when the window is made visible (or, when already
// visible, when it becomes root). Without animation all of this happens
// inside the call; with animation as well (there is no transition to draw),
// which callers cannot tell apart except by the completion.
//
// Resizes: when the window's size changes, every controller on screen (the
// root and the chain of presented ones) gets viewWillTransitionToSize, and,
// when the system version is below 8.0, willAnimateRotationToInterfaceOrientation.
// Main thread only.

#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {

class Storyboard;
class ViewController;
using ViewControllerPtr = std::shared_ptr<ViewController>;

// What the platform passes along with a size change; the transition is immediate.
class TransitionCoordinator {
public:
    double transitionDuration() const { return 0; }
};

enum class ModalPresentationStyle { FullScreen = 0 };

class ViewController : public Responder {
public:
    static ViewControllerPtr create();
    ViewController();
    ~ViewController() override;

    // The view, loaded on first use (loadView, then viewDidLoad).
    const ViewPtr& view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(ViewPtr view);
    // Default: the view tree of this controller's storyboard scene, else an
    // empty view the size of the main screen.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewDidUnload() {}

    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}

    // Presentation.
    void presentViewController(ViewControllerPtr controller, bool animated, std::function<void()> completion = {});
    // Dismisses what this controller presents, or, when it presents nothing,
    // this controller from its presenter.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
    ViewController* presentingViewController() const { return presenting_.lock().get(); }
    const ViewControllerPtr& presentedViewController() const { return presented_; }
    ModalPresentationStyle modalPresentationStyle() const { return modalStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { modalStyle_ = style; }
    void setModalPresentationStyle(int style) { modalStyle_ = ModalPresentationStyle(style); }

    // Status bar: the controller on top decides; nothing is drawn for it.
    virtual bool prefersStatusBarHidden() const { return false; }
    void setNeedsStatusBarAppearanceUpdate();
    // What the controllers on screen want now (read by the application).
    static bool statusBarHiddenByControllers();

    // Rotation (a window resize is this platform's rotation).
    virtual void viewWillTransitionToSize(Size /*size*/, const TransitionCoordinator* /*coordinator*/) {}
    virtual void willAnimateRotationToInterfaceOrientation(long /*orientation*/, double /*duration*/) {}

    // Set when the controller came from a storyboard scene.
    const std::shared_ptr<Storyboard>& storyboard() const { return storyboard_; }
    const std::string& sceneIdentifier() const { return sceneIdentifier_; }
    void setStoryboardScene(std::shared_ptr<Storyboard> storyboard, std::string identifier);

    // The responder chain goes from the view to its controller, then to the
    // view's superview (or the window, for a root controller).
    Responder* nextResponder() const override;

    // The window's root controller, or the presented controller on top of it.
    static ViewController* topControllerOf(Window& window);

    // Called by the window when it becomes visible or changes size.
    static void windowDidBecomeVisible(Window& window);
    static void windowDidResize(Window& window, Size size);

    // The window this controller's view is in, if any.
    Window* window() const { return view_ ? view_->window() : nullptr; }

private:
    friend class Window;
    void appear(bool will, bool animated);
    void disappear(bool will, bool animated);
    void attachAsRoot(Window& window);

    ViewPtr view_;
    std::weak_ptr<ViewController> presenting_;
    ViewControllerPtr presented_;
    ModalPresentationStyle modalStyle_ = ModalPresentationStyle::FullScreen;
    std::shared_ptr<Storyboard> storyboard_;
    std::string sceneIdentifier_;
    bool loading_ = false;
    bool appeared_ = false;  // between viewWillAppear and viewWillDisappear
    // Where the presenter's view sat while a presentation covered it.
    View* coveredSuperview_ = nullptr;
    std::size_t coveredIndex_ = 0;
};

} // namespace ui
