/*
 * Keeps a tree of layers with model geometry and style, and turns changes into repaint requests
 * sent to the registered display listeners. Animations sit beside the model values: the
 * presentation getters evaluate them against the clock, while tick() drops finished ones and
 * reports their end. A parent shares ownership of its sublayers and each child points back with a
 * raw pointer, so tree edits must keep both sides in step. Layout is only marked as needed here
 * and run later by layoutIfNeeded().
 */
#include "platform/ui/Layer.h"

#include "platform/ui/Clock.h"
#include "platform/ui/detail/AnimationRegistry.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace ui {

Layer::Layer() = default;

Layer::~Layer()
{
    // Sublayers may outlive this layer through other owners, so their raw back pointers must not
    // dangle.
    for (auto& s : sublayers_)
        s->superlayer_ = nullptr;
    // Animations still attached were never reported as finished, hence false.
    for (auto& a : animations_)
        if (a.completion)
            a.completion->release(false);
}

void Layer::changed() { notifyDisplayNeeded(); }

void Layer::setBounds(const Rect& r)
{
    if (r == bounds_)
        return;
    // Moving only the bounds origin, as scrolling does, repaints without a new layout.
    bool resized = r.size != bounds_.size;
    bounds_ = r;
    if (resized)
        setNeedsLayout();
    changed();
}

void Layer::setPosition(Point p)
{
    if (p == position_)
        return;
    position_ = p;
    changed();
}

void Layer::setAnchorPoint(Point p)
{
    anchorPoint_ = p;
    changed();
}

void Layer::setTransform(const Transform& t)
{
    if (t == transform_)
        return;
    transform_ = t;
    changed();
}

Rect Layer::frame() const
{
    // The rectangle is laid out around the anchor point: bounds of 100 x 40 with anchor (0.5, 0.5)
    // start at (-50, -20), and with an identity transform and position (200, 100) the frame's
    // origin is (150, 80).
    Rect local{-anchorPoint_.x * bounds_.size.width, -anchorPoint_.y * bounds_.size.height, bounds_.size.width,
               bounds_.size.height};
    return transform_.apply(local).offsetBy(position_.x, position_.y);
}

void Layer::setFrame(const Rect& r)
{
    // The transform stays, so its scale is divided out of the size: at scale 2, a frame 200 wide
    // gives bounds 100 wide. A zero scale takes the frame's size undivided.
    double sx = std::hypot(transform_.a, transform_.b), sy = std::hypot(transform_.c, transform_.d);
    Size size{sx > 0 ? r.size.width / sx : r.size.width, sy > 0 ? r.size.height / sy : r.size.height};
    setBounds({bounds_.origin, size});
    setPosition({r.origin.x + anchorPoint_.x * r.size.width, r.origin.y + anchorPoint_.y * r.size.height});
}

void Layer::setOpacity(double o)
{
    // Clamped before the comparison, so setting 1.5 on an opaque layer counts as no change.
    o = std::clamp(o, 0.0, 1.0);
    if (o == opacity_)
        return;
    opacity_ = o;
    changed();
}

void Layer::setHidden(bool h)
{
    if (h == hidden_)
        return;
    hidden_ = h;
    changed();
}

// Unlike the setters above that compare first, this one and those down to setContentsGravity() ask
// for a repaint even when the value is the same.
void Layer::setBackgroundColor(const Color& c) { backgroundColor_ = c; changed(); }
void Layer::setMasksToBounds(bool m) { masksToBounds_ = m; changed(); }
void Layer::setCornerRadius(double r) { cornerRadius_ = r; changed(); }
void Layer::setShadowColor(const Color& c) { shadowColor_ = c; changed(); }
void Layer::setShadowOffset(Size s) { shadowOffset_ = s; changed(); }
void Layer::setShadowOpacity(double o) { shadowOpacity_ = std::clamp(o, 0.0, 1.0); changed(); }
void Layer::setShadowRadius(double r) { shadowRadius_ = r; changed(); }
void Layer::setContents(ImagePtr image) { contents_ = std::move(image); changed(); }
void Layer::setContentsGravity(ContentsGravity g) { contentsGravity_ = g; changed(); }

// Tree.

void Layer::addSublayer(LayerPtr layer) { insertSublayer(std::move(layer), sublayers_.size()); }

void Layer::insertSublayer(LayerPtr layer, std::size_t index)
{
    if (!layer || layer.get() == this)
        return;
    if (layer->superlayer_ == this) {
        auto it = std::find(sublayers_.begin(), sublayers_.end(), layer);
        std::size_t old = static_cast<std::size_t>(it - sublayers_.begin());
        sublayers_.erase(it);
        // The index refers to the list before the removal. Moving A to 2 in A, B, C leaves B, C,
        // and the index drops to 1, giving B, A, C.
        if (index > old)
            --index;
    } else {
        layer->removeFromSuperlayer();
    }
    index = std::min(index, sublayers_.size());
    // Must come before the insertion, which moves the pointer out of layer.
    layer->superlayer_ = this;
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), std::move(layer));
    changed();
}

void Layer::insertSublayerBelow(LayerPtr layer, const Layer* sibling)
{
    // An unknown or null sibling puts the layer at the bottom; insertSublayerAbove() puts it on
    // top instead. Both pass an index from before any removal, which insertSublayer() corrects.
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& l) { return l.get() == sibling; });
    insertSublayer(std::move(layer), it == sublayers_.end() ? 0 : static_cast<std::size_t>(it - sublayers_.begin()));
}

void Layer::insertSublayerAbove(LayerPtr layer, const Layer* sibling)
{
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& l) { return l.get() == sibling; });
    insertSublayer(std::move(layer),
                   it == sublayers_.end() ? sublayers_.size() : static_cast<std::size_t>(it - sublayers_.begin()) + 1);
}

void Layer::removeFromSuperlayer()
{
    Layer* super = superlayer_;
    if (!super)
        return;
    auto self = shared_from_this();  // keep alive while detaching
    auto& v = super->sublayers_;
    v.erase(std::remove_if(v.begin(), v.end(), [this](auto& l) { return l.get() == this; }), v.end());
    superlayer_ = nullptr;
    super->changed();
}

// Coordinates.

Point Layer::convertPointToSuperlayer(Point p) const
{
    // Bounds origin (0, 50), size 100 x 100, a centred anchor and position (50, 50) take the point
    // (10, 60) to (-40, -40) from the anchor, then, with no transform, to (10, 10) in the
    // superlayer.
    Point q{p.x - bounds_.origin.x - anchorPoint_.x * bounds_.size.width,
            p.y - bounds_.origin.y - anchorPoint_.y * bounds_.size.height};
    Point t = transform_.apply(q);
    return {t.x + position_.x, t.y + position_.y};
}

Point Layer::convertPointFromSuperlayer(Point p) const
{
    Point q = transform_.inverted().apply(Point{p.x - position_.x, p.y - position_.y});
    return {q.x + bounds_.origin.x + anchorPoint_.x * bounds_.size.width,
            q.y + bounds_.origin.y + anchorPoint_.y * bounds_.size.height};
}

Point Layer::convertPointToLayer(Point p, const Layer* to) const
{
    // Up to the root, then down to `to`; layers of different trees share root coordinates.
    for (const Layer* l = this; l->superlayer_; l = l->superlayer_) {
        // An ancestor is reached on the way up, so the trip down is not needed.
        if (l == to)
            return p;
        p = l->convertPointToSuperlayer(p);
    }
    // The null argument stops the two conversions from calling each other endlessly.
    return to ? to->convertPointFromLayer(p, nullptr) : p;
}

Point Layer::convertPointFromLayer(Point p, const Layer* from) const
{
    if (from)
        p = from->convertPointToLayer(p, nullptr);
    // Collected from this layer upwards but applied from the top down. The root is left out, since
    // its own coordinates are the shared ones.
    std::vector<const Layer*> chain;
    for (const Layer* l = this; l->superlayer_; l = l->superlayer_)
        chain.push_back(l);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        p = (*it)->convertPointFromSuperlayer(p);
    return p;
}

// Layout and display.

void Layer::setNeedsLayout()
{
    needsLayout_ = true;
    changed();
}

void Layer::layoutIfNeeded()
{
    if (needsLayout_) {
        // Cleared first, so that a setNeedsLayout() made during the layout holds for the next
        // pass.
        needsLayout_ = false;
        layoutSublayers();
    }
}

void Layer::layoutSublayers()
{
    if (delegate_)
        delegate_->layoutSublayersOfLayer(*this);
}

void Layer::setNeedsDisplay() { notifyDisplayNeeded(); }

void Layer::drawInContext(Painter& painter)
{
    if (delegate_)
        delegate_->drawLayer(*this, painter);
}

namespace {

// A registered listener. Its lock is held while it is called, so that
// removal waits for a call in flight on another thread; it is recursive, so
// that a listener may remove itself from inside its own call.
struct ListenerEntry {
    DisplayListener* listener;
    std::recursive_mutex calling;
    // Guarded by calling. A notification may still hold a copied entry after it has left the list,
    // and this flag makes it skip the call.
    bool removed = false;
};

// Never destroyed: hosts may go away during static destruction.
std::mutex& listenersMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
std::vector<std::shared_ptr<ListenerEntry>>& listeners()
{
    static auto* v = new std::vector<std::shared_ptr<ListenerEntry>>;
    return *v;
}

} // namespace

void addDisplayListener(DisplayListener* listener)
{
    // Adding a listener twice makes two entries and two calls per notification; one removal drops
    // both.
    auto entry = std::make_shared<ListenerEntry>();
    entry->listener = listener;
    std::lock_guard lock(listenersMutex());
    listeners().push_back(std::move(entry));
}

void removeDisplayListener(DisplayListener* listener)
{
    // Entries are waited for only after the registry's lock is released: a listener in mid-call
    // may need that lock, and holding it here would deadlock.
    std::vector<std::shared_ptr<ListenerEntry>> gone;
    {
        std::lock_guard lock(listenersMutex());
        auto& all = listeners();
        for (auto it = all.begin(); it != all.end();) {
            if ((*it)->listener == listener) {
                gone.push_back(std::move(*it));
                it = all.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Past this, no call of the listener runs or starts.
    for (auto& entry : gone) {
        std::lock_guard calling(entry->calling);
        entry->removed = true;
    }
}

void notifyDisplayNeeded()
{
    // Called without the registry's lock: a listener may add or remove listeners.
    std::vector<std::shared_ptr<ListenerEntry>> current;
    {
        std::lock_guard lock(listenersMutex());
        current = listeners();
    }
    for (auto& entry : current) {
        std::lock_guard calling(entry->calling);
        if (!entry->removed)
            entry->listener->displayNeeded();
    }
}

// Animations.

void Layer::addAnimation(PropertyAnimation animation)
{
    // A property has at most one animation; a new one replaces the old, which ends as unfinished.
    for (auto it = animations_.begin(); it != animations_.end(); ++it) {
        if (it->property == animation.property) {
            if (it->completion)
                it->completion->release(false);
            animations_.erase(it);
            break;
        }
    }
    // Completions fire even where no window host ticks every frame.
    double total = animation.duration * (animation.autoreverses ? 2 : 1) * animation.repeatCount;
    // Duration 0.25, reversed and repeated twice, totals 1 second; begun at 10 and added at 10.2,
    // it is due in 0.8. An endless repeat gets no timer.
    if (std::isfinite(total))
        clock().schedule(animation.beginTime + total - clock().now(), [] { tickAnimations(); });
    animations_.push_back(std::move(animation));
    detail::registerAnimatedLayer(weak_from_this());
    changed();
}

void Layer::removeAllAnimations()
{
    // Moved out first, so a completion that adds an animation here does not disturb the loop.
    auto old = std::move(animations_);
    animations_.clear();
    for (auto& a : old)
        if (a.completion)
            a.completion->release(false);
    changed();
}

const PropertyAnimation* Layer::animationFor(AnimatableProperty p) const
{
    // The result points into the vector and is valid only until the animations change.
    for (auto& a : animations_)
        if (a.property == p)
            return &a;
    return nullptr;
}

bool Layer::blocksUserInteraction() const
{
    // Finished animations that tick() has not yet dropped do not block.
    double now = clock().now();
    for (auto& a : animations_) {
        bool done = false;
        a.valueAt(now, &done);
        if (!done && !a.allowsUserInteraction)
            return true;
    }
    return false;
}

AnimationValue Layer::presentation(AnimatableProperty p, AnimationValue model) const
{
    const PropertyAnimation* a = animationFor(p);
    if (!a)
        return model;
    bool done = false;
    AnimationValue v = a->valueAt(clock().now(), &done);
    // A finished animation gives way to the model value at once, without waiting for tick().
    return done ? model : v;
}

double Layer::presentationOpacity() const
{
    // Animated values bypass setOpacity(), so the range is enforced again.
    return std::clamp(presentation(AnimatableProperty::Opacity, AnimationValue::of(opacity_)).scalar(), 0.0, 1.0);
}
Point Layer::presentationPosition() const
{
    return presentation(AnimatableProperty::Position, AnimationValue::of(position_)).point();
}
Rect Layer::presentationBounds() const
{
    return presentation(AnimatableProperty::Bounds, AnimationValue::of(bounds_)).rect();
}
Transform Layer::presentationTransform() const
{
    return presentation(AnimatableProperty::Transform, AnimationValue::of(transform_)).transform();
}
Color Layer::presentationBackgroundColor() const
{
    return presentation(AnimatableProperty::BackgroundColor, AnimationValue::of(backgroundColor_)).color();
}

bool Layer::tick(double now)
{
    // Completions run after the loop because one may change animations_ and invalidate the
    // iterator. The result is read after them, so an animation they add counts as remaining.
    std::vector<std::shared_ptr<AnimationCompletion>> finished;
    for (auto it = animations_.begin(); it != animations_.end();) {
        bool done = false;
        it->valueAt(now, &done);
        if (done) {
            if (it->completion)
                finished.push_back(it->completion);
            it = animations_.erase(it);
            changed();
        } else {
            ++it;
        }
    }
    for (auto& c : finished)
        c->release(true);
    return !animations_.empty();
}

} // namespace ui
