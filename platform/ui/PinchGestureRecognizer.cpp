/*
 * Turns the distance between two touches into a running scale and its speed. The second touch
 * fixes a base distance and a base scale, and later moves multiply that base scale by the ratio of
 * the present distance to the base distance, so rounding does not add up from move to move.
 */
#include "platform/ui/PinchGestureRecognizer.h"

#include <cmath>

namespace ui {

namespace {
constexpr double kHysteresis = 8;
}

double PinchGestureRecognizer::distance() const
{
    if (touches_.size() < 2)
        return 0;
    Point a = touches_[0]->locationInWindow(), b = touches_[1]->locationInWindow();
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Renews the base from the fingers' present distance: after setScale(1) with the fingers 150
// points apart, spreading them to 300 reports 2.
void PinchGestureRecognizer::setScale(double s)
{
    scale_ = s;
    baseScale_ = s;
    baseDistance_ = distance();
}

void PinchGestureRecognizer::touchesBegan(const TouchSet& touches, const Event& event)
{
    if (touches_.size() >= 2)
        return;  // a third finger is ignored
    GestureRecognizer::touchesBegan(touches, event);
    // Several touches can land in one event, while distance() measures just the first two.
    if (touches_.size() > 2)
        touches_.resize(2);
    if (touches_.size() == 2) {
        baseDistance_ = distance();
        baseScale_ = scale_;
        lastTime_ = event.timestamp;
    }
}

void PinchGestureRecognizer::touchesMoved(const TouchSet& touches, const Event& event)
{
    GestureRecognizer::touchesMoved(touches, event);
    if (touches_.size() < 2 || baseDistance_ <= 0)
        return;
    double d = distance();
    if (state() == State::Possible) {
        if (std::abs(d - baseDistance_) < kHysteresis)
            return;
    }
    // With base scale 1 and base distance 100, a distance of 107 is still held back above, while
    // 150 gives 1.5.
    double next = baseScale_ * d / baseDistance_;
    double dt = event.timestamp - lastTime_;
    if (dt > 0)
        velocity_ = (next - scale_) / dt;
    lastTime_ = event.timestamp;
    scale_ = next;
    setState(state() == State::Possible ? State::Began : State::Changed);
}

void PinchGestureRecognizer::touchesEnded(const TouchSet& touches, const Event& event)
{
    GestureRecognizer::touchesEnded(touches, event);
    if (touches_.size() >= 2)
        return;
    // One lifted finger ends a running pinch. Before it has begun, the finger left may still be
    // joined by another, so it fails only when none is left.
    if (state() == State::Began || state() == State::Changed)
        setState(State::Ended);
    else if (touches_.empty())
        setState(State::Failed);
}

void PinchGestureRecognizer::touchesCancelled(const TouchSet& touches, const Event& event)
{
    GestureRecognizer::touchesCancelled(touches, event);
    setState(state() == State::Possible ? State::Failed : State::Cancelled);
}

void PinchGestureRecognizer::reset()
{
    GestureRecognizer::reset();
    scale_ = 1;
    baseScale_ = 1;
    baseDistance_ = 0;
    velocity_ = 0;
}

} // namespace ui
