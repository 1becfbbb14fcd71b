#pragma once
// Gesture recognisers with the platform's state machine. A recogniser sits on
// a view and sees every touch that begins in that view or its subviews; the
// window's gesture arena runs all of a touch's recognisers side by side and
// lets only one recognise at a time: when one begins (or recognises, for a
// discrete gesture), every other one still possible fails, unless a delegate
// allows the two together. Recognisers of deeper views are asked first.
//
// Actions run after the touch event (or timer) that changed the state, once
// per began, changed, ended (recognised) and cancelled. Main thread only.

#include "platform/ui/Geometry.h"
#include "platform/ui/Touch.h"

#include <functional>
#include <memory>
#include <vector>

namespace ui {

class View;
class GestureRecognizer;
class GestureArena;

enum class GestureRecognizerState {
    Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5,
    Recognized = Ended,
};

// The optional delegate questions, with the platform's answers as defaults.
class GestureRecognizerDelegate {
public:
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer&) { return true; }
    virtual bool gestureRecognizerShouldReceiveTouch(GestureRecognizer&, const Touch&) { return true; }
    virtual bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(GestureRecognizer&, GestureRecognizer&)
    {
        return false;
    }

    virtual ~GestureRecognizerDelegate() = default;
};

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    using Action = std::function<void(GestureRecognizer&)>;
    using State = GestureRecognizerState;

    virtual ~GestureRecognizer();

    // Target-action. The member form holds the target weakly.
    void addTarget(Action action) { actions_.push_back(std::move(action)); }
    template <class T, class R>
    void addTarget(const std::shared_ptr<T>& target, void (T::*action)(R&))
    {
        std::weak_ptr<T> weak = target;
        actions_.push_back([weak, action](GestureRecognizer& g) {
            if (auto t = weak.lock())
                if (auto* r = dynamic_cast<R*>(&g))
                    ((*t).*action)(*r);
        });
    }
    void removeAllTargets() { actions_.clear(); }

    State state() const { return state_; }
    View* view() const { return view_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    GestureRecognizerDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(std::weak_ptr<GestureRecognizerDelegate> d) { delegate_ = std::move(d); }

    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool v) { cancelsTouchesInView_ = v; }
    bool delaysTouchesBegan() const { return delaysTouchesBegan_; }
    void setDelaysTouchesBegan(bool v) { delaysTouchesBegan_ = v; }
    bool delaysTouchesEnded() const { return delaysTouchesEnded_; }
    void setDelaysTouchesEnded(bool v) { delaysTouchesEnded_ = v; }

    // This recogniser may leave the possible state only once `other` has failed.
    void requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other);

    // The centroid of the touches (the last one once they have ended), in `view` (nullptr: window).
    virtual Point locationInView(const View* view) const;
    std::size_t numberOfTouches() const { return touches_.size(); }
    Point locationOfTouch(std::size_t index, const View* view) const;

    // Hooks for subclasses and the arena.
    virtual void touchesBegan(const TouchSet& touches, const Event& event);
    virtual void touchesMoved(const TouchSet& touches, const Event& event);
    virtual void touchesEnded(const TouchSet& touches, const Event& event);
    virtual void touchesCancelled(const TouchSet& touches, const Event& event);
    virtual void reset();
    virtual bool isDiscrete() const { return false; }
    // True while the recogniser, with no touches down, still waits for more (a second tap).
    virtual bool keepsWaiting() const { return false; }

protected:
    GestureRecognizer() = default;
    void setState(State s);
    // Runs `fn` after `delay` seconds of the clock unless the recogniser was reset meanwhile.
    void scheduleTimer(double delay, std::function<void(GestureRecognizer&)> fn);
    Point centroid() const;  // window coordinates
    void removeTouches(const TouchSet& touches);

    std::vector<TouchPtr> touches_;
    Point lastCentroid_;

private:
    friend class GestureArena;
    friend class View;
    View* view_ = nullptr;
    State state_ = State::Possible;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    bool delaysTouchesBegan_ = false;
    bool delaysTouchesEnded_ = true;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    std::vector<Action> actions_;
    std::vector<std::weak_ptr<GestureRecognizer>> mustFail_;
    std::weak_ptr<GestureArena> arena_;
    unsigned generation_ = 0;
    bool pendingRecognition_ = false;  // waiting for a recogniser it requires to fail
    State pendingState_ = State::Possible;
};

} // namespace ui
