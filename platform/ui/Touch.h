#pragma once
// One finger on the screen for the life of its contact, and the event that
// carries a change of the touches. Main thread only.

#include "platform/ui/Geometry.h"

#include <memory>
#include <vector>

namespace ui {

class View;
class Window;
class GestureRecognizer;

enum class TouchPhase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };

class Touch {
public:
    TouchPhase phase() const { return phase_; }
    double timestamp() const { return timestamp_; }
    int tapCount() const { return tapCount_; }
    // The view the touch began in, and its window.
    View* view() const { return view_.lock().get(); }
    Window* window() const;
    Point locationInView(const View* view) const;
    Point previousLocationInView(const View* view) const;

    // The host's id of the contact, the same for its whole life.
    long touchId() const { return id_; }
    Point locationInWindow() const { return location_; }

private:
    // The window makes and moves touches; the gesture arena tracks their delivery.
    friend class Window;
    friend class GestureArena;

    bool listsRecognizer(const GestureRecognizer* recognizer) const;

    std::weak_ptr<View> view_;
    std::weak_ptr<View> window_;
    Point location_;          // in window coordinates
    Point previousLocation_;  // in window coordinates
    TouchPhase phase_ = TouchPhase::Began;
    double timestamp_ = 0;
    int tapCount_ = 1;
    long id_ = 0;
    std::vector<std::weak_ptr<GestureRecognizer>> recognizers_;
    bool deliveredToView_ = false;
    bool heldFromView_ = false;     // touchesBegan delayed by a recogniser
    bool takenByRecognizer_ = false;  // a recogniser that cancels touches in the view recognised it
};

using TouchPtr = std::shared_ptr<Touch>;
using TouchSet = std::vector<TouchPtr>;

class Event {
public:
    double timestamp = 0;
    TouchSet allTouches;
};

} // namespace ui
