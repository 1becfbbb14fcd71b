/*
 * Collects the property changes made inside animation blocks and turns them into layer animations
 * when the block closes. View's setters report to animateChange, which records into the innermost
 * context on g_stack; animateWithDuration and commitAnimations pop that context and hand it to
 * commit. Blocks nest, and each beginAnimations needs its own commitAnimations. The layer already
 * holds the new value when a change is recorded, so the animation only covers the way there.
 */
#include "platform/ui/View.h"

#include "platform/ui/Clock.h"

#include <cmath>
#include <limits>
#include <vector>

namespace ui {

namespace {

// One open animation block. Its property changes are collected and become
// animations when the block closes, so that settings made anywhere inside the
// block (a repeat count, say) apply to all of them.
struct Context {
    // When false, changes made under this context are not recorded and take effect at once.
    bool enabled = true;
    double duration = 0.2;
    double delay = 0;
    AnimationCurve curve = AnimationCurve::EaseInOut;
    bool fromCurrentState = false;
    bool autoreverses = false;
    bool repeatsForever = false;
    double repeatCount = 0;  // 0: not set
    bool allowsUserInteraction = false;
    // Stays null for beginAnimations blocks, so commit has to test it.
    std::shared_ptr<AnimationCompletion> completion;
    struct Change {
        // Weak, so an open block does not keep the layer of a discarded view alive.
        std::weak_ptr<Layer> layer;
        AnimatableProperty property;
        // Both possible starting points are kept, because fromCurrentState may still be changed
        // before the block closes.
        AnimationValue fromPresentation, fromModel, to;
    };
    std::vector<Change> changes;
};

std::vector<Context> g_stack;

void commit(Context ctx)
{
    // One begin time is taken for the whole block, so its animations start together. A negative
    // delay counts as none.
    double begin = clock().now() + std::max(0.0, ctx.delay);
    // An explicit count wins over repeating forever; with neither, the animation runs once.
    double count = ctx.repeatCount > 0 ? ctx.repeatCount
                   : ctx.repeatsForever ? std::numeric_limits<double>::infinity()
                                        : 1;
    for (auto& c : ctx.changes) {
        auto layer = c.layer.lock();
        if (!layer)
            continue;
        PropertyAnimation a;
        a.property = c.property;
        a.from = ctx.fromCurrentState ? c.fromPresentation : c.fromModel;
        a.to = c.to;
        a.beginTime = begin;
        a.duration = ctx.duration;
        a.curve = ctx.curve;
        a.autoreverses = ctx.autoreverses;
        a.repeatCount = count;
        a.allowsUserInteraction = ctx.allowsUserInteraction;
        a.completion = ctx.completion;
        if (a.completion)
            a.completion->retain();
        layer->addAnimation(std::move(a));
    }
    // Let go only after the loop, so the completion cannot run out of holds while animations are
    // still being added. A block that changed nothing has just this hold to release.
    if (ctx.completion)
        ctx.completion->release(true);  // the block's own hold
    notifyDisplayNeeded();
}

AnimationValue modelValue(const Layer& l, AnimatableProperty p)
{
    switch (p) {
    case AnimatableProperty::Opacity: return AnimationValue::of(l.opacity());
    case AnimatableProperty::Position: return AnimationValue::of(l.position());
    case AnimatableProperty::Bounds: return AnimationValue::of(l.bounds());
    case AnimatableProperty::Transform: return AnimationValue::of(l.transform());
    case AnimatableProperty::BackgroundColor: return AnimationValue::of(l.backgroundColor());
    }
    return {};
}

} // namespace

void View::animateChange(AnimatableProperty property, AnimationValue fromPresentation, AnimationValue fromModel)
{
    // Only the innermost block counts: a disabled one on top suppresses animation even inside an
    // enabled outer block.
    if (g_stack.empty() || !g_stack.back().enabled)
        return;
    auto& changes = g_stack.back().changes;
    for (auto& c : changes)
        if (c.layer.lock() == layer_ && c.property == property) {
            // A repeated change moves only the target and keeps the first start. Setting alpha
            // from 1 to 0.5 and then to 0 in one block gives a single animation from 1 to 0.
            c.to = modelValue(*layer_, property);
            return;
        }
    // The target is read back from the layer, so setters must update the layer before they call
    // this.
    changes.push_back({layer_, property, fromPresentation, fromModel, modelValue(*layer_, property)});
}

void View::animateWithDuration(double duration, double delay, std::uint32_t options,
                               const std::function<void()>& animations, std::function<void(bool)> completion)
{
    Context ctx;
    ctx.duration = duration;
    ctx.delay = delay;
    // The curve is a two-bit number in bits 16 and 17 of the options: 2 << 16 selects curve 2.
    ctx.curve = static_cast<AnimationCurve>((options >> 16) & 3);
    ctx.fromCurrentState = options & AnimationOptionBeginFromCurrentState;
    ctx.autoreverses = options & AnimationOptionAutoreverse;
    ctx.repeatsForever = options & AnimationOptionRepeat;
    ctx.allowsUserInteraction = options & AnimationOptionAllowUserInteraction;
    ctx.completion = std::make_shared<AnimationCompletion>(std::move(completion));
    ctx.completion->retain();
    g_stack.push_back(std::move(ctx));
    if (animations)
        animations();
    // Taken off the stack before committing, so changes made by code that commit runs are not
    // recorded into this finished block.
    Context done = std::move(g_stack.back());
    g_stack.pop_back();
    commit(std::move(done));
}

void View::animateWithDuration(double duration, const std::function<void()>& animations,
                               std::function<void(bool)> completion)
{
    animateWithDuration(duration, 0, 0, animations, std::move(completion));
}

void View::beginAnimations(const char*, void*) { g_stack.emplace_back(); }

void View::commitAnimations()
{
    if (g_stack.empty())
        return;
    Context done = std::move(g_stack.back());
    g_stack.pop_back();
    commit(std::move(done));
}

// These setters act on the innermost open block and do nothing when none is open.
void View::setAnimationDuration(double d) { if (!g_stack.empty()) g_stack.back().duration = d; }
void View::setAnimationDelay(double d) { if (!g_stack.empty()) g_stack.back().delay = d; }
void View::setAnimationCurve(AnimationCurve c) { if (!g_stack.empty()) g_stack.back().curve = c; }
void View::setAnimationBeginsFromCurrentState(bool b) { if (!g_stack.empty()) g_stack.back().fromCurrentState = b; }
void View::setAnimationRepeatCount(double n) { if (!g_stack.empty()) g_stack.back().repeatCount = n; }
void View::setAnimationRepeatAutoreverses(bool b) { if (!g_stack.empty()) g_stack.back().autoreverses = b; }

void View::performWithoutAnimation(const std::function<void()>& actions)
{
    Context ctx;
    ctx.enabled = false;
    g_stack.push_back(std::move(ctx));
    if (actions)
        actions();
    // Popped without a commit, since a disabled context collects no changes.
    g_stack.pop_back();
}

} // namespace ui
