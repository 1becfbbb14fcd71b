#pragma once
// Implicit animations of layer properties. The model value changes at once;
// what is drawn follows the running animation, read at the clock's now().
// A new animation on a property replaces the running one, whose completion
// then reports finished = false. Main thread only.

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <array>
#include <functional>
#include <memory>

namespace ui {

enum class AnimatableProperty { Opacity, Position, Bounds, Transform, BackgroundColor };

enum class AnimationCurve { EaseInOut = 0, EaseIn = 1, EaseOut = 2, Linear = 3 };

// Up to six components: opacity uses one, position two, bounds four, transform six, colours four.
struct AnimationValue {
    std::array<double, 6> v{};
    static AnimationValue of(double x) { return {{x}}; }
    static AnimationValue of(Point p) { return {{p.x, p.y}}; }
    static AnimationValue of(const Rect& r) { return {{r.origin.x, r.origin.y, r.size.width, r.size.height}}; }
    static AnimationValue of(const Transform& t) { return {{t.a, t.b, t.c, t.d, t.tx, t.ty}}; }
    static AnimationValue of(const Color& c) { return {{c.red, c.green, c.blue, c.alpha}}; }
    double scalar() const { return v[0]; }
    Point point() const { return {v[0], v[1]}; }
    Rect rect() const { return {v[0], v[1], v[2], v[3]}; }
    Transform transform() const { return {v[0], v[1], v[2], v[3], v[4], v[5]}; }
    Color color() const { return {v[0], v[1], v[2], v[3]}; }
};

// Shared by every property animation that one animation block started; the
// completion runs once all of them are over.
class AnimationCompletion {
public:
    explicit AnimationCompletion(std::function<void(bool finished)> fn) : fn_(std::move(fn)) {}
    void retain() { ++pending_; }
    void release(bool finished);

private:
    std::function<void(bool)> fn_;
    int pending_ = 0;
    bool finished_ = true;
};

struct PropertyAnimation {
    AnimatableProperty property = AnimatableProperty::Opacity;
    AnimationValue from, to;
    double beginTime = 0;  // clock seconds, delay included
    double duration = 0.2;
    AnimationCurve curve = AnimationCurve::EaseInOut;
    bool autoreverses = false;
    double repeatCount = 1;  // cycles; infinity repeats for ever
    bool allowsUserInteraction = false;
    std::shared_ptr<AnimationCompletion> completion;

    // The drawn value at `time`; `done` says whether the animation is over.
    AnimationValue valueAt(double time, bool* done) const;
};

// Fires the completions of animations that are over. The window host calls it
// at every frame; tests call it after moving their clock. Returns whether any
// animation is still running.
bool tickAnimations();
bool animationsRunning();

} // namespace ui
