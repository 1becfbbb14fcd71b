/*
 * Counts completed taps across touch sequences and moves to Recognized or Failed. Each sequence
 * records where its fingers landed and the most fingers down at once; lifting the last one
 * completes a tap. When more taps are needed, a timer limits the wait for the next.
 */
#include "platform/ui/TapGestureRecognizer.h"

#include <cmath>

namespace ui {

namespace {
constexpr double kAllowableMovement = 10;
constexpr double kTapInterval = 0.35;
} // namespace

void TapGestureRecognizer::touchesBegan(const TouchSet& touches, const Event& event)
{
    GestureRecognizer::touchesBegan(touches, event);
    for (auto& t : touches)
        starts_.push_back({t->touchId(), t->locationInWindow()});
    // The peak is kept because fingers may land and lift one by one, leaving fewer down at the end
    // than took part.
    maxTouches_ = std::max(maxTouches_, touches_.size());
    if (touches_.size() > static_cast<std::size_t>(touchesRequired_))
        setState(State::Failed);
}

void TapGestureRecognizer::touchesMoved(const TouchSet& touches, const Event& event)
{
    GestureRecognizer::touchesMoved(touches, event);
    for (auto& t : touches)
        for (auto& [id, p] : starts_)
            if (id == t->touchId() && std::hypot(t->locationInWindow().x - p.x, t->locationInWindow().y - p.y) > kAllowableMovement) {
                setState(State::Failed);
                return;
            }
}

void TapGestureRecognizer::touchesEnded(const TouchSet& touches, const Event& event)
{
    GestureRecognizer::touchesEnded(touches, event);
    if (!touches_.empty())
        return;
    // Too many fingers already failed in touchesBegan; this catches too few.
    if (maxTouches_ != static_cast<std::size_t>(touchesRequired_)) {
        setState(State::Failed);
        return;
    }
    maxTouches_ = 0;
    starts_.clear();
    if (++taps_ >= tapsRequired_) {
        taps_ = 0;
        setState(State::Recognized);
        return;
    }
    int tapsNow = taps_;
    // A later tap makes this timer stale: with three taps required, the timer of tap 1 finds taps_
    // at 2 and does nothing. A finger still down also stops it from failing the gesture.
    scheduleTimer(kTapInterval, [tapsNow](GestureRecognizer& g) {
        auto& self = static_cast<TapGestureRecognizer&>(g);
        if (self.state() == State::Possible && self.taps_ == tapsNow && self.touches_.empty()) {
            self.taps_ = 0;
            self.setState(State::Failed);
        }
    });
}

void TapGestureRecognizer::touchesCancelled(const TouchSet& touches, const Event& event)
{
    GestureRecognizer::touchesCancelled(touches, event);
    setState(State::Failed);
}

void TapGestureRecognizer::reset()
{
    GestureRecognizer::reset();
    taps_ = 0;
    maxTouches_ = 0;
    starts_.clear();
}

} // namespace ui
