#pragma once
// The root of a view tree, shown by a window host (one top-level Qt window
// per Window, see platform/ui/qt). The host feeds touches and key presses in
// through sendTouches() and pressKey(); the window delivers them to gesture
// recognisers, views and key commands. Main thread only.

#include "platform/ui/KeyCommand.h"
#include "platform/ui/View.h"

#include <map>
#include <memory>

namespace ui {

class ViewController;
class Window;
using WindowPtr = std::shared_ptr<Window>;

// What a window asks of whoever shows it.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
};

// One change of one touch, in window coordinates.
struct TouchInput {
    long id = 0;
    TouchPhase phase = TouchPhase::Began;
    Point location;
};

class Window : public View {
public:
    static WindowPtr create(const Rect& frame = {});
    explicit Window(const Rect& frame = {});
    ~Window() override;

    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    static Window* keyWindow();
    bool isVisibleOnScreen() const { return host_ && host_->isVisible(); }

    const std::shared_ptr<ViewController>& rootViewController() const { return rootViewController_; }
    // Defined with ViewController: installs its view as this window's content.
    void setRootViewController(std::shared_ptr<ViewController> controller);

    WindowHost* host() const { return host_.get(); }
    void setHost(std::unique_ptr<WindowHost> host) { host_ = std::move(host); }
    // Makes hosts for windows that are made visible; installed by the window host layer.
    static void setHostFactory(std::function<std::unique_ptr<WindowHost>(Window&)> factory);

    // Input from the host. Touches with new ids begin, known ids move or end.
    void sendTouches(const std::vector<TouchInput>& changes, double timestamp = -1);
    // Ends every touch in progress as cancelled (the window lost them).
    void cancelAllTouches();
    // A key press; true when a key command took it.
    bool pressKey(const std::string& input, std::uint32_t modifierFlags);

    // The host's window changed size: the resize handler hears of it first
    // (view controllers' transitions), then the frame follows.
    void resizeTo(Size size);
    void setWillResizeHandler(std::function<void(Window&, Size)> handler) { willResize_ = std::move(handler); }

    // Layout of the whole tree, then painting it at `scale` (the host calls both).
    void layoutTree();
    void paint(Painter& painter);

protected:
    std::shared_ptr<ViewController> rootViewController_;

private:
    friend class GestureArena;
    std::unique_ptr<WindowHost> host_;
    std::map<long, TouchPtr> touches_;
    std::shared_ptr<class GestureArena> arena_;
    std::function<void(Window&, Size)> willResize_;
};

} // namespace ui
