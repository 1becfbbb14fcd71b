/*
 * Loads a controller's view on demand and moves it in and out of windows, sending the appearance
 * callbacks around each move. Presented controllers form a chain: the presenter owns the next one
 * through presented_, and presenting_ points back weakly so the pair makes no ownership cycle.
 * Presenting records where the covered view sat, and dismissing uses that record to put it back.
 * The window's root starts the chain, which resizes and the status bar choice both walk. Loading a
 * view calls shared_from_this, so a controller must already be held by a shared_ptr by then.
 */
#include "platform/ui/ViewController.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/StringRules.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <map>

namespace ui {
namespace {

// Queues the completion instead of calling it, so it runs after the current main-thread call has
// unwound. An empty function is dropped.
void later(std::function<void()> completion)
{
    if (completion) dispatch::mainQueue()->async(std::move(completion));
}

} // namespace

ViewControllerPtr ViewController::create() { return std::make_shared<ViewController>(); }

ViewController::ViewController() = default;

ViewController::~ViewController()
{
    if (view_) view_->setViewDelegate({});
}

// While loadView runs, loading_ stops a nested view() from loading again; such a call returns
// whatever is set so far, possibly null. The flag is cleared before viewDidLoad, which can
// therefore use view() normally.
const ViewPtr& ViewController::view()
{
    if (!view_ && !loading_) {
        loading_ = true;
        loadView();
        if (!view_) view_ = View::create(Screen::mainScreen().bounds());
        loading_ = false;
        view_->setViewDelegate(std::static_pointer_cast<Responder>(shared_from_this()));
        viewDidLoad();
    }
    return view_;
}

// During loading the delegate is left for view() to set once. Setting null is allowed and makes
// the next view() load afresh.
void ViewController::setView(ViewPtr view)
{
    if (view_ == view) return;
    if (view_) view_->setViewDelegate({});
    view_ = std::move(view);
    if (view_ && !loading_) view_->setViewDelegate(std::static_pointer_cast<Responder>(shared_from_this()));
}

void ViewController::loadView()
{
    if (storyboard_) setView(storyboard_->loadViewForScene(sceneIdentifier_, *this));
}

void ViewController::setStoryboardScene(std::shared_ptr<Storyboard> storyboard, std::string identifier)
{
    storyboard_ = std::move(storyboard);
    sceneIdentifier_ = std::move(identifier);
}

Responder* ViewController::nextResponder() const
{
    // Reads view_ directly, so asking for the next responder never triggers a load.
    if (!view_) return nullptr;
    if (View* super = view_->superview()) return super;
    return view_->window();
}

// Called twice per appearance, before and after the view moves. The flag changes in the first
// half, ahead of the callback.
void ViewController::appear(bool will, bool animated)
{
    if (will) {
        appeared_ = true;
        viewWillAppear(animated);
    } else {
        viewDidAppear(animated);
    }
}

void ViewController::disappear(bool will, bool animated)
{
    if (will) {
        appeared_ = false;
        viewWillDisappear(animated);
    } else {
        viewDidDisappear(animated);
    }
}

// When a guard refuses the presentation, the completion is not run.
void ViewController::presentViewController(ViewControllerPtr controller, bool animated, std::function<void()> completion)
{
    // Like the platform: one presentation at a time, and never a controller
    // that is already on screen somewhere.
    if (!controller || presented_ || controller->presentingViewController() || controller.get() == this) return;
    const ViewPtr& mine = view();
    View* host = mine->superview();
    if (!host) return;  // not in a window hierarchy: nothing to cover

    presented_ = controller;
    controller->presenting_ = std::static_pointer_cast<ViewController>(shared_from_this());
    const ViewPtr& theirs = controller->view();

    disappear(true, animated);
    controller->appear(true, animated);
    theirs->setFrame(host->bounds());
    host->insertSubviewAbove(theirs, mine.get());
    controller->appear(false, animated);
    // A full-screen presentation takes the covered view out of the window.
    const auto& siblings = host->subviews();
    coveredSuperview_ = host;
    // The index is taken before the removal. With siblings X, mine, theirs, Y it is 1, so
    // reinserting at 1 later puts this view back between X and theirs.
    coveredIndex_ = std::size_t(std::find(siblings.begin(), siblings.end(), mine) - siblings.begin());
    mine->removeFromSuperview();
    disappear(false, animated);
    setNeedsStatusBarAppearanceUpdate();
    later(std::move(completion));
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion)
{
    // With nothing presented, the request goes to the presenter, so a controller can dismiss
    // itself.
    if (!presented_) {
        if (auto presenter = presenting_.lock()) presenter->dismissViewControllerAnimated(animated, std::move(completion));
        return;
    }
    // Whatever the presented controller presents goes first, without callbacks of its own showing.
    if (presented_->presented_) presented_->dismissViewControllerAnimated(false);

    // The local pointer keeps the dismissed controller alive through its last callbacks, and the
    // emptied presented_ makes this controller the top of the chain for the status bar update
    // below.
    ViewControllerPtr gone = std::move(presented_);
    presented_.reset();
    const ViewPtr& theirs = gone->view();
    gone->disappear(true, animated);
    appear(true, animated);
    if (coveredSuperview_) {
        View* host = coveredSuperview_;
        // Siblings may have left while this view was covered, so the index is clamped: a saved 2
        // with one subview remaining becomes 1.
        host->insertSubview(view(), std::min(coveredIndex_, host->subviews().size()));
        view()->setFrame(host->bounds());
    }
    coveredSuperview_ = nullptr;
    theirs->removeFromSuperview();
    gone->presenting_.reset();
    appear(false, animated);
    gone->disappear(false, animated);
    setNeedsStatusBarAppearanceUpdate();
    later(std::move(completion));
}

ViewController* ViewController::topControllerOf(Window& window)
{
    ViewController* top = window.rootViewController().get();
    while (top && top->presented_) top = top->presented_.get();
    return top;
}

namespace {
// Keeps the last answer when no window or controller is found to ask.
bool gStatusBarHidden = false;
}

void ViewController::setNeedsStatusBarAppearanceUpdate()
{
    // A presenter's view has already left its window when presentViewController gets here, hence
    // the fallbacks to its own presenter's window and then the key window.
    Window* w = window();
    if (!w) {
        if (auto presenter = presenting_.lock()) w = presenter->window();
    }
    if (!w) w = Window::keyWindow();
    if (!w) return;
    if (ViewController* top = topControllerOf(*w)) {
        gStatusBarHidden = top->prefersStatusBarHidden();
        Application::sharedApplication().setStatusBarHidden(gStatusBarHidden);
    }
}

bool ViewController::statusBarHiddenByControllers() { return gStatusBarHidden; }

void ViewController::attachAsRoot(Window& window)
{
    const ViewPtr& v = view();
    v->setFrame(window.bounds());
    if (v->superview() != &window) window.addSubview(v);
}

// Does nothing while the root is already showing. Loading comes first so that viewDidLoad precedes
// viewWillAppear.
void ViewController::windowDidBecomeVisible(Window& window)
{
    ViewController* root = window.rootViewController().get();
    if (!root || root->appeared_) return;
    root->view();
    root->appear(true, false);
    root->attachAsRoot(window);
    root->appear(false, false);
    root->setNeedsStatusBarAppearanceUpdate();
}

void ViewController::windowDidResize(Window& window, Size size)
{
    const bool before8 = foundation::compareNumeric(Device::currentDevice().systemVersion(), "8.0") == foundation::ComparisonResult::OrderedAscending;
    // A size of 1024 by 768 gives 3; a square one counts as portrait, 1.
    const long orientation = size.width > size.height ? 3 /* landscape right */ : 1 /* portrait */;
    TransitionCoordinator coordinator;
    // Covered controllers get the callbacks too, but their views are outside the window and keep
    // their old frame until dismissal sets it from the host's bounds.
    for (ViewController* vc = window.rootViewController().get(); vc; vc = vc->presented_.get()) {
        ViewControllerPtr keep = std::static_pointer_cast<ViewController>(vc->shared_from_this());
        vc->viewWillTransitionToSize(size, &coordinator);
        if (before8) vc->willAnimateRotationToInterfaceOrientation(orientation, 0.4);
        // Full-screen controllers fill the window at its new size.
        if (vc->view_ && vc->view_->window() == &window) vc->view_->setFrame({{0, 0}, size});
    }
}

// The new root appears at once if the old one was showing or this is the key window; otherwise it
// waits for the window to become visible.
void Window::setRootViewController(std::shared_ptr<ViewController> controller)
{
    if (controller == rootViewController_) return;
    bool visible = false;
    if (ViewControllerPtr old = rootViewController_; old && old->view_) {
        visible = old->appeared_;
        if (visible) old->disappear(true, false);
        old->view_->removeFromSuperview();
        if (visible) old->disappear(false, false);
    }
    rootViewController_ = std::move(controller);
    // A resize is this platform's rotation: the controllers hear of it first.
    setWillResizeHandler([](Window& window, Size size) { ViewController::windowDidResize(window, size); });
    if (rootViewController_ && (visible || isKeyWindow())) ViewController::windowDidBecomeVisible(*this);
}

} // namespace ui
