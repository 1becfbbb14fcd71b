#include "platform/ui/PanGestureRecognizer.h"

#include "platform/ui/Clock.h"
#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
constexpr double kHysteresis = 10;
constexpr double kVelocityWindow = 0.1;  // seconds of movement that make the velocity
// Moves closer together than a touch screen reports them (a wheel's synthetic
// finger begins and moves in one event) are timed as this far apart, so that a
// first move gives a velocity and not a near-division by zero.
constexpr double kShortestVelocitySpan = 1.0 / 120;
} // namespace

Point PanGestureRecognizer::delta(Point v, const View* view) const
{
    if (!view)
        return v;
    Point a = view->convertPointFromView({0, 0}, nullptr);
    Point b = view->convertPointFromView(v, nullptr);
    return {b.x - a.x, b.y - a.y};
}

Point PanGestureRecognizer::translationInView(const View* view) const
{
    Point c = centroid();
    return delta({c.x - start_.x, c.y - start_.y}, view);
}

void PanGestureRecognizer::setTranslation(Point translation, const View* view)
{
    Point unit = delta({1, 1}, view);  // view points per window point, per axis
    Point c = centroid();
    start_ = {c.x - (unit.x != 0 ? translation.x / unit.x : 0), c.y - (unit.y != 0 ? translation.y / unit.y : 0)};
}

Point PanGestureRecognizer::velocityInView(const View* view) const { return delta(velocity_, view); }

void PanGestureRecognizer::rebase(Point before)
{
    // Keep the translation continuous when fingers come and go.
    Point after = centroid();
    start_.x += after.x - before.x;
    start_.y += after.y - before.y;
    samples_.clear();
}

void PanGestureRecognizer::touchesBegan(const TouchSet& touches, const Event& event)
{
    bool first = touches_.empty() && state() == State::Possible;
    Point before = centroid();
    if (state() == State::Possible && touches_.size() + touches.size() > static_cast<std::size_t>(maxTouches_)) {
        GestureRecognizer::touchesBegan(touches, event);
        setState(State::Failed);
        return;
    }
    if (state() != State::Possible && touches_.size() >= static_cast<std::size_t>(maxTouches_))
        return;  // beyond the maximum while panning: ignored
    GestureRecognizer::touchesBegan(touches, event);
    if (first) {
        start_ = centroid();
        velocity_ = {};
    } else {
        rebase(before);
    }
    samples_.push_back({event.timestamp, centroid()});
}

void PanGestureRecognizer::touchesMoved(const TouchSet& touches, const Event& event)
{
    GestureRecognizer::touchesMoved(touches, event);
    bool mine = false;
    for (auto& t : touches)
        mine = mine || std::find(touches_.begin(), touches_.end(), t) != touches_.end();
    if (!mine)
        return;
    Point c = centroid();
    samples_.push_back({event.timestamp, c});
    while (samples_.size() > 2 && event.timestamp - samples_[1].time >= kVelocityWindow)
        samples_.pop_front();
    const Sample& s = samples_.front();
    double dt = event.timestamp - s.time;
    if (dt > 0 || c.x != s.p.x || c.y != s.p.y) {
        dt = std::max(dt, kShortestVelocitySpan);
        velocity_ = {(c.x - s.p.x) / dt, (c.y - s.p.y) / dt};
    }
    if (state() == State::Possible) {
        if (touches_.size() >= static_cast<std::size_t>(minTouches_) &&
            std::hypot(c.x - start_.x, c.y - start_.y) >= kHysteresis)
            setState(State::Began);
    } else if (state() == State::Began || state() == State::Changed) {
        setState(State::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(const TouchSet& touches, const Event& event)
{
    Point before = centroid();
    GestureRecognizer::touchesEnded(touches, event);
    bool panning = state() == State::Began || state() == State::Changed;
    if (touches_.empty() || touches_.size() < static_cast<std::size_t>(minTouches_)) {
        // A finger that rests before lifting leaves no velocity.
        if (!samples_.empty() && event.timestamp - samples_.back().time > kVelocityWindow)
            velocity_ = {};
        setState(panning ? State::Ended : State::Failed);
    } else {
        rebase(before);
    }
}

void PanGestureRecognizer::touchesCancelled(const TouchSet& touches, const Event& event)
{
    GestureRecognizer::touchesCancelled(touches, event);
    setState(state() == State::Possible ? State::Failed : State::Cancelled);
}

void PanGestureRecognizer::reset()
{
    GestureRecognizer::reset();
    samples_.clear();
    velocity_ = {};
    start_ = {};
}

} // namespace ui
