/*
 * Connects a window host to the view tree: input comes in, layout and painting go out. A beginning
 * touch is stored under its id together with the view it hit and the recognisers that may see it;
 * later changes with that id update the same Touch. sendTouches turns one batch of changes into
 * one event for the gesture arena, while key presses climb the responder chain. The host factory
 * and the key window are shared by the whole process.
 */
#include "platform/ui/Window.h"

#include "platform/ui/Clock.h"
#include "platform/ui/Control.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Screen.h"
#include "platform/ui/detail/GestureArena.h"

#include <algorithm>

namespace ui {

namespace {
std::function<std::unique_ptr<WindowHost>(Window&)> g_hostFactory;
// Not owning; the destructor clears it so that it does not dangle.
Window* g_keyWindow = nullptr;
} // namespace

WindowPtr Window::create(const Rect& frame) { return std::make_shared<Window>(frame); }

// An empty frame means the main screen's bounds.
Window::Window(const Rect& frame)
    : View(frame.isEmpty() ? Screen::mainScreen().bounds() : frame), arena_(std::make_shared<GestureArena>())
{
}

Window::~Window()
{
    if (g_keyWindow == this)
        g_keyWindow = nullptr;
}

void Window::setHostFactory(std::function<std::unique_ptr<WindowHost>(Window&)> factory)
{
    g_hostFactory = std::move(factory);
}

void Window::makeKeyAndVisible()
{
    makeKeyWindow();
    // A host that is already there, from setHost or an earlier call, is kept. With neither host
    // nor factory the window is still unhidden and its controller still told.
    if (!host_ && g_hostFactory)
        host_ = g_hostFactory(*this);
    setHidden(false);
    if (host_)
        host_->show();
    // The root controller's view goes in and appears (once).
    ViewController::windowDidBecomeVisible(*this);
}

void Window::makeKeyWindow() { g_keyWindow = this; }
bool Window::isKeyWindow() const { return g_keyWindow == this; }
Window* Window::keyWindow() { return g_keyWindow; }

void Window::layoutTree() { layoutIfNeeded(); }

void Window::resizeTo(Size size)
{
    if (size == bounds().size)
        return;
    // Runs while bounds() still gives the old size, so the handler can compare old and new.
    if (willResize_)
        willResize_(*this, size);
    setFrame({frame().origin, size});
}

void Window::paint(Painter& painter)
{
    // Layout comes first so that painting uses current frames.
    layoutTree();
    renderLayer(painter, *layer());
}

// Touches.

void Window::sendTouches(const std::vector<TouchInput>& changes, double timestamp)
{
    double now = timestamp >= 0 ? timestamp : clock().now();
    // Needs the window to be owned by a shared_ptr, as create() makes it; otherwise
    // shared_from_this throws.
    auto self = std::static_pointer_cast<View>(shared_from_this());
    TouchSet changed;
    for (auto& c : changes) {
        auto it = touches_.find(c.id);
        if (c.phase == TouchPhase::Began) {
            if (it != touches_.end())
                continue;  // already down
            auto t = std::make_shared<Touch>();
            t->id_ = c.id;
            t->window_ = self;
            t->location_ = t->previousLocation_ = c.location;
            t->timestamp_ = now;
            t->phase_ = TouchPhase::Began;
            Point local = convertPointFromView(c.location, nullptr);
            // A touch that hits nothing is still tracked and reported, with no view and no
            // recognisers.
            if (View* hit = hitTest(local, nullptr)) {
                t->view_ = std::static_pointer_cast<View>(hit->shared_from_this());
                // Taps on an enabled control are the control's, not its ancestors' tap recognisers'.
                View* control = nullptr;
                // Finds the nearest enabled control at or above the hit view; disabled ones are
                // passed over.
                for (View* v = hit; v && !control; v = v->superview())
                    if (auto* c = dynamic_cast<Control*>(v); c && c->isEnabled())
                        control = v;
                for (View* v = hit; v; v = v->superview())
                    for (auto& g : v->gestureRecognizers()) {
                        if (!g->isEnabled())
                            continue;
                        // With a button inside a view that has tap and pan recognisers, the view's
                        // tap is skipped but its pan still gets the touch. Recognisers on the
                        // control itself or on views inside it are unaffected.
                        if (control && v != control && control->isDescendantOfView(v) &&
                            dynamic_cast<TapGestureRecognizer*>(g.get()))
                            continue;
                        if (auto* d = g->delegate(); d && !d->gestureRecognizerShouldReceiveTouch(*g, *t))
                            continue;
                        t->recognizers_.push_back(g);
                    }
            }
            touches_[c.id] = t;
            changed.push_back(t);
            continue;
        }
        // A move or end for an id that is not down is ignored.
        if (it == touches_.end())
            continue;
        auto& t = it->second;
        t->previousLocation_ = t->location_;
        t->location_ = c.location;
        t->timestamp_ = now;
        t->phase_ = c.phase;
        // A touch changed twice in one batch is listed once, with its last state: moves from x =
        // 10 to 20 and then 30 leave previous 20 and current 30.
        if (std::find(changed.begin(), changed.end(), t) == changed.end())
            changed.push_back(t);
    }
    if (changed.empty())
        return;
    Event event;
    event.timestamp = now;
    // Collected before the removal below, so the event still contains touches that are ending. If
    // one of two fingers lifts, allTouches holds two, touches_ keeps one, and the arena is told
    // that touches remain.
    for (auto& [id, t] : touches_)
        event.allTouches.push_back(t);
    for (auto it = touches_.begin(); it != touches_.end();) {
        if (it->second->phase_ == TouchPhase::Ended || it->second->phase_ == TouchPhase::Cancelled)
            it = touches_.erase(it);
        else
            ++it;
    }
    // This copy and self above keep the arena and the window alive during the call, even if a
    // handler drops the last other reference to the window.
    auto arena = arena_;
    arena->process(changed, event, !touches_.empty());
}

void Window::cancelAllTouches()
{
    // Gathered into a list first, because sendTouches erases cancelled touches from touches_.
    std::vector<TouchInput> changes;
    for (auto& [id, t] : touches_)
        changes.push_back({id, TouchPhase::Cancelled, t->location_});
    sendTouches(changes);
}

// Keys.

bool Window::pressKey(const std::string& input, std::uint32_t modifierFlags)
{
    // Without a first responder, the front-most content (the presented
    // controller's view, else the root view) and its controller are asked.
    Responder* start = Responder::firstResponder();
    if (!start)
        start = subviews().empty() ? static_cast<Responder*>(this) : subviews().back().get();
    for (Responder* r = start; r; r = r->nextResponder())
        for (auto& command : r->keyCommands())
            if (command && command->matches(input, modifierFlags)) {
                // The first match ends the search, even when the command has no action.
                if (command->action())
                    command->action()(*r, *command);
                return true;
            }
    return false;
}

// Touch (declared in Touch.h).

Window* Touch::window() const { return static_cast<Window*>(window_.lock().get()); }

Point Touch::locationInView(const View* view) const
{
    return view ? view->convertPointFromView(location_, nullptr) : location_;
}

// Both locations are converted with the view's present geometry, so their difference shows the
// finger's movement and not the view's.
Point Touch::previousLocationInView(const View* view) const
{
    return view ? view->convertPointFromView(previousLocation_, nullptr) : previousLocation_;
}

} // namespace ui
