/*
 * Recognizes a held press by starting a timer once the required fingers are down and entering
 * Began if they are still there when it fires. Before that, an extra finger, too much drift or a
 * lift fails the gesture. Afterwards moves report changes, and dropping below the required count
 * ends it.
 */
#include "platform/ui/LongPressGestureRecognizer.h"

#include <cmath>

namespace ui {

void LongPressGestureRecognizer::touchesBegan(const TouchSet& touches, const Event& event)
{
    GestureRecognizer::touchesBegan(touches, event);
    if (state() != State::Possible)
        return;  // extra fingers once pressing do not matter
    // Kept by touch id, so drift is measured from where each finger landed.
    for (auto& t : touches)
        starts_.push_back({t->touchId(), t->locationInWindow()});
    if (touches_.size() > static_cast<std::size_t>(touchesRequired_)) {
        setState(State::Failed);
        return;
    }
    if (touches_.size() == static_cast<std::size_t>(touchesRequired_))
        scheduleTimer(minimumPressDuration_, [](GestureRecognizer& g) {
            auto& self = static_cast<LongPressGestureRecognizer&>(g);
            // Fingers or state may have changed while the timer ran.
            if (self.state() == State::Possible &&
                self.touches_.size() == static_cast<std::size_t>(self.touchesRequired_))
                self.setState(State::Began);
        });
}

void LongPressGestureRecognizer::touchesMoved(const TouchSet& touches, const Event& event)
{
    GestureRecognizer::touchesMoved(touches, event);
    if (state() == State::Began || state() == State::Changed) {
        setState(State::Changed);
        return;
    }
    // With 10 allowed, a move of (6, 8) measures exactly 10 and still passes.
    for (auto& t : touches)
        for (auto& [id, p] : starts_)
            if (id == t->touchId() && std::hypot(t->locationInWindow().x - p.x, t->locationInWindow().y - p.y) > allowableMovement_) {
                setState(State::Failed);
                return;
            }
}

void LongPressGestureRecognizer::touchesEnded(const TouchSet& touches, const Event& event)
{
    GestureRecognizer::touchesEnded(touches, event);
    if (state() == State::Began || state() == State::Changed) {
        if (touches_.size() < static_cast<std::size_t>(touchesRequired_))
            setState(State::Ended);
    } else {
        setState(State::Failed);
    }
}

void LongPressGestureRecognizer::touchesCancelled(const TouchSet& touches, const Event& event)
{
    GestureRecognizer::touchesCancelled(touches, event);
    // A press not yet begun has nothing to cancel, so it fails.
    setState(state() == State::Possible ? State::Failed : State::Cancelled);
}

void LongPressGestureRecognizer::reset()
{
    GestureRecognizer::reset();
    starts_.clear();
}

} // namespace ui
