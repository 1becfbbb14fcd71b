/*
 * The state, touch list and timers that concrete recognisers build on. The arena feeds the touches
 * hooks, which keep touches_ and lastCentroid_ current; subclasses call setState(), and the arena
 * may overrule the new state. reset() then readies the object for the next gesture.
 */
#include "platform/ui/GestureRecognizer.h"

#include "platform/ui/Clock.h"
#include "platform/ui/View.h"
#include "platform/ui/detail/GestureArena.h"

#include <algorithm>

namespace ui {

GestureRecognizer::~GestureRecognizer() = default;

// Disabling cancels a gesture in progress and fails one that is only tracking touches. The flush
// runs resulting actions now, since no touch event need follow.
void GestureRecognizer::setEnabled(bool e)
{
    enabled_ = e;
    if (!e && (state_ == State::Began || state_ == State::Changed))
        setState(State::Cancelled);
    else if (!e && state_ == State::Possible && !touches_.empty())
        setState(State::Failed);
    if (auto arena = arena_.lock())
        arena->flush();
}

// Held weakly, so a requirement does not keep the other recogniser alive.
void GestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other)
{
    if (other && other.get() != this)
        mustFail_.push_back(other);
}

void GestureRecognizer::setState(State s)
{
    State old = state_;
    // Repeated Changed passes, so every move can fire an action; other repeats are ignored.
    if (old == s && s != State::Changed)
        return;
    state_ = s;
    // The arena may alter state_ here, so callers should read state() afterwards rather than
    // assume `s`.
    if (auto arena = arena_.lock())
        arena->stateChanged(*this, old);
}

void GestureRecognizer::scheduleTimer(double delay, std::function<void(GestureRecognizer&)> fn)
{
    std::weak_ptr<GestureRecognizer> weak = weak_from_this();
    unsigned generation = generation_;
    clock().schedule(delay, [weak, generation, fn = std::move(fn)] {
        auto self = weak.lock();
        // reset() raises generation_, so a timer set at generation 4 does nothing once it is 5.
        if (!self || self->generation_ != generation)
            return;
        fn(*self);
        if (auto arena = self->arena_.lock())
            arena->flush();
    });
}

// Mean of the touch positions: (10, 20) and (30, 40) give (20, 30). With no touches it returns the
// last value, which also avoids dividing by zero.
Point GestureRecognizer::centroid() const
{
    if (touches_.empty())
        return lastCentroid_;
    Point sum;
    for (auto& t : touches_) {
        sum.x += t->locationInWindow().x;
        sum.y += t->locationInWindow().y;
    }
    double n = static_cast<double>(touches_.size());
    return {sum.x / n, sum.y / n};
}

Point GestureRecognizer::locationInView(const View* view) const
{
    Point p = centroid();
    return view ? view->convertPointFromView(p, nullptr) : p;
}

Point GestureRecognizer::locationOfTouch(std::size_t index, const View* view) const
{
    if (index >= touches_.size())
        return {};
    return touches_[index]->locationInView(view);
}

void GestureRecognizer::removeTouches(const TouchSet& touches)
{
    // Taken before the removal, so that when all fingers lift the location stays where they were.
    lastCentroid_ = centroid();
    for (auto& t : touches)
        touches_.erase(std::remove(touches_.begin(), touches_.end(), t), touches_.end());
    if (!touches_.empty())
        lastCentroid_ = centroid();
}

void GestureRecognizer::touchesBegan(const TouchSet& touches, const Event&)
{
    // A touch listed twice would weigh double in the centroid.
    for (auto& t : touches)
        if (std::find(touches_.begin(), touches_.end(), t) == touches_.end())
            touches_.push_back(t);
    lastCentroid_ = centroid();
}

void GestureRecognizer::touchesMoved(const TouchSet&, const Event&) { lastCentroid_ = centroid(); }
void GestureRecognizer::touchesEnded(const TouchSet& touches, const Event&) { removeTouches(touches); }
void GestureRecognizer::touchesCancelled(const TouchSet& touches, const Event&) { removeTouches(touches); }

// Overrides must call this, or old timers would still fire into the next gesture.
void GestureRecognizer::reset()
{
    touches_.clear();
    state_ = State::Possible;
    pendingRecognition_ = false;
    ++generation_;
}

} // namespace ui
