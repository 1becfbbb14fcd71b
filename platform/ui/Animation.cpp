/*
 * Computes animated values and advances the running animations, all from one clock reading per
 * tick. tickAnimations ticks the registered layers, keeps those with something left to run, and
 * then calls the completions that are due. An ending animation does not call its completion
 * directly: release queues it, and a tick runs it after the layer work. The lists of layers and
 * completions are shared without locks.
 */
#include "platform/ui/Animation.h"

#include "platform/ui/Clock.h"
#include "platform/ui/Layer.h"
#include "platform/ui/detail/AnimationRegistry.h"

#include <cmath>
#include <vector>

namespace ui {

namespace {

// y of the cubic Bezier (0,0) (x1,y1) (x2,y2) (1,1) at x.
double bezier(double x1, double y1, double x2, double y2, double x)
{
    auto coord = [](double p1, double p2, double t) {
        double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    // x rises with t for the curves used here, so bisection finds t; 40 halvings narrow it to
    // about 1e-12.
    double lo = 0, hi = 1, t = x;
    for (int i = 0; i < 40; ++i) {
        t = (lo + hi) / 2;
        if (coord(x1, x2, t) < x)
            lo = t;
        else
            hi = t;
    }
    return coord(y1, y2, t);
}

double ease(AnimationCurve curve, double u)
{
    if (u <= 0)
        return 0;
    if (u >= 1)
        return 1;
    switch (curve) {
    case AnimationCurve::Linear: return u;
    case AnimationCurve::EaseIn: return bezier(0.42, 0, 1, 1, u);
    case AnimationCurve::EaseOut: return bezier(0, 0, 0.58, 1, u);
    case AnimationCurve::EaseInOut: break;
    }
    return bezier(0.42, 0, 0.58, 1, u);
}

// Never destroyed: layers may end (and report) during static destruction.
std::vector<std::weak_ptr<Layer>>& animatedLayers()
{
    static auto* v = new std::vector<std::weak_ptr<Layer>>;
    return *v;
}
std::vector<std::function<void()>>& dueCompletions()
{
    static auto* v = new std::vector<std::function<void()>>;
    return *v;
}

} // namespace

// One unfinished animation makes the result false for the whole group. The count must not reach 0
// before the last retain, because the callback is given away at that moment.
void AnimationCompletion::release(bool finished)
{
    if (!finished)
        finished_ = false;
    if (--pending_ > 0)
        return;
    if (fn_) {
        auto fn = std::move(fn_);
        bool ok = finished_;
        detail::deferCompletion([fn = std::move(fn), ok] { fn(ok); });
    }
}

AnimationValue PropertyAnimation::valueAt(double time, bool* done) const
{
    double t = time - beginTime;
    double oneWay = duration > 0 ? duration : 0;
    double cycle = oneWay * (autoreverses ? 2 : 1);
    // With duration 0.2, autoreverses and repeatCount 2, a cycle is 0.4 and the total 0.8; at t =
    // 0.3 the phase is 1.5, folded back to 0.5. An infinite count gives no finite total, so that
    // animation never ends.
    double total = cycle * (repeatCount > 0 ? repeatCount : 1);
    *done = oneWay <= 0 || (std::isfinite(total) && t >= total);
    if (*done)
        return to;
    double u = 0;
    if (t > 0) {
        u = std::fmod(t, cycle) / oneWay;
        if (u > 1)
            u = 2 - u;
    }
    double k = ease(curve, u);
    AnimationValue out;
    for (std::size_t i = 0; i < out.v.size(); ++i)
        out.v[i] = from.v[i] + (to.v[i] - from.v[i]) * k;
    return out;
}

namespace detail {

void registerAnimatedLayer(std::weak_ptr<Layer> layer)
{
    if (layer.expired())
        return;
    // Neither pointer ordering before the other means the same layer, which is then not entered
    // twice.
    for (auto& l : animatedLayers())
        if (!l.owner_before(layer) && !layer.owner_before(l))
            return;
    animatedLayers().push_back(std::move(layer));
}

void deferCompletion(std::function<void()> fn)
{
    dueCompletions().push_back(std::move(fn));
    notifyDisplayNeeded();
}

} // namespace detail

bool tickAnimations()
{
    double now = clock().now();
    // A copy, because a tick may register layers and grow the list being walked.
    auto layers = animatedLayers();
    std::vector<std::weak_ptr<Layer>> still;
    for (auto& weak : layers)
        if (auto l = weak.lock())
            if (l->tick(now))
                still.push_back(weak);
    // Layers that gained animations during the ticks registered themselves again.
    for (auto& weak : animatedLayers()) {
        auto l = weak.lock();
        if (!l || !l->hasAnimations())
            continue;
        bool known = false;
        for (auto& s : still)
            known = known || (!s.owner_before(weak) && !weak.owner_before(s));
        if (!known)
            still.push_back(weak);
    }
    animatedLayers() = std::move(still);
    // Taken out first, so a completion deferred by another waits for the next tick. The layer list
    // is already replaced, so animations started by a completion stay registered.
    auto completions = std::move(dueCompletions());
    dueCompletions().clear();
    for (auto& c : completions)
        c();
    return animationsRunning();
}

bool animationsRunning() { return !animatedLayers().empty() || !dueCompletions().empty(); }

} // namespace ui
