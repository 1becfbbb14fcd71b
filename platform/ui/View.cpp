/*
 * Implements the view tree on top of a parallel tree of layers: geometry, opacity and colour live
 * in the layer, while the view holds the hierarchy, recognisers and responder links. The
 * animatable setters read the old values, change the layer, then call animateChange, in that
 * order. Adding and reordering pass through insertSubview, which keeps subviews_ and the sublayers
 * in the same order, back to front. Superviews own their subviews by shared pointer; the way back
 * is a raw pointer that has to be cleared on detaching and on destruction.
 */
#include "platform/ui/View.h"

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Painter.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ui {

ViewPtr View::create(const Rect& frame) { return std::make_shared<View>(frame); }

View::View(const Rect& frame, LayerPtr layer) : layer_(layer ? std::move(layer) : Layer::create())
{
    layer_->setDelegate(this);
    layer_->setFrame(frame);
}

View::~View()
{
    // Subviews and recognisers are shared and may outlive this view, so their raw pointers to it
    // are cleared. The same goes for the layer's delegate.
    for (auto& s : subviews_)
        s->superview_ = nullptr;
    for (auto& g : gestureRecognizers_)
        g->view_ = nullptr;
    layer_->setDelegate(nullptr);
}

void View::setFrame(const Rect& r)
{
    // The presentation values are what is on screen, perhaps midway through an animation; the
    // model values are the last ones set. Both must be read before the layer changes, and the
    // animation block chooses between them when it closes.
    auto oldPosition = AnimationValue::of(layer_->presentationPosition());
    auto oldBounds = AnimationValue::of(layer_->presentationBounds());
    auto modelPosition = AnimationValue::of(layer_->position());
    auto modelBounds = AnimationValue::of(layer_->bounds());
    Size oldSize = layer_->bounds().size;
    layer_->setFrame(r);
    // Subviews are resized through their own setFrame, so inside an animation block they animate
    // along with this view.
    resizeSubviews(oldSize);
    // The layer animates position and bounds, not a frame, so one frame change is recorded as two.
    animateChange(AnimatableProperty::Position, oldPosition, modelPosition);
    animateChange(AnimatableProperty::Bounds, oldBounds, modelBounds);
}

void View::setBounds(const Rect& r)
{
    auto old = AnimationValue::of(layer_->presentationBounds());
    auto model = AnimationValue::of(layer_->bounds());
    Size oldSize = layer_->bounds().size;
    layer_->setBounds(r);
    // Only a change of size reaches the subviews; moving the bounds origin, as scrolling does,
    // leaves them alone.
    resizeSubviews(oldSize);
    animateChange(AnimatableProperty::Bounds, old, model);
}

void View::setCenter(Point p)
{
    auto old = AnimationValue::of(layer_->presentationPosition());
    auto model = AnimationValue::of(layer_->position());
    layer_->setPosition(p);
    animateChange(AnimatableProperty::Position, old, model);
}

void View::setTransform(const Transform& t)
{
    auto old = AnimationValue::of(layer_->presentationTransform());
    auto model = AnimationValue::of(layer_->transform());
    layer_->setTransform(t);
    animateChange(AnimatableProperty::Transform, old, model);
}

void View::setAlpha(double a)
{
    auto old = AnimationValue::of(layer_->presentationOpacity());
    auto model = AnimationValue::of(layer_->opacity());
    layer_->setOpacity(a);
    animateChange(AnimatableProperty::Opacity, old, model);
}

void View::setBackgroundColor(const Color& c)
{
    auto old = AnimationValue::of(layer_->presentationBackgroundColor());
    auto model = AnimationValue::of(layer_->backgroundColor());
    layer_->setBackgroundColor(c);
    animateChange(AnimatableProperty::BackgroundColor, old, model);
}

void View::setContentMode(ContentMode m)
{
    contentMode_ = m;
    setNeedsDisplay();
}

namespace {

// Shares `delta` among the flexible parts of one axis in proportion to their
// sizes (evenly when they are all zero), as the platform does.
void distribute(double delta, bool flexA, double& a, bool flexB, double& b, bool flexC, double& c)
{
    double total = (flexA ? a : 0) + (flexB ? b : 0) + (flexC ? c : 0);
    int count = flexA + flexB + flexC;
    if (count == 0)
        return;
    // With delta 100 and flexible parts of 50 and 150, the shares are 25 and 75. Two flexible
    // parts of size zero get 50 each, which also avoids dividing by zero.
    auto share = [&](bool flex, double v) { return !flex ? 0.0 : total > 0 ? delta * v / total : delta / count; };
    double da = share(flexA, a), db = share(flexB, b), dc = share(flexC, c);
    a += da;
    b += db;
    c += dc;
}

} // namespace

void View::resizeSubviews(Size oldSize)
{
    Size now = bounds().size;
    if (!autoresizesSubviews_ || now == oldSize)
        return;
    // A copy is walked, so the loop stays valid if resizing a subview leads to a change of
    // subviews_.
    for (auto& s : std::vector<ViewPtr>(subviews_)) {
        std::uint32_t m = s->autoresizingMask_;
        if (m == AutoresizingNone)
            continue;
        Rect f = s->frame();
        // The margins are measured against the old size. A subview at x 50, 100 wide, in a view
        // 200 wide has 50 on the right; with both margins flexible and a new width of 300, left
        // becomes 100 and it stays centred.
        double left = f.minX(), width = f.width(), right = oldSize.width - f.maxX();
        double top = f.minY(), height = f.height(), bottom = oldSize.height - f.maxY();
        distribute(now.width - oldSize.width, m & AutoresizingFlexibleLeftMargin, left, m & AutoresizingFlexibleWidth,
                   width, m & AutoresizingFlexibleRightMargin, right);
        distribute(now.height - oldSize.height, m & AutoresizingFlexibleTopMargin, top, m & AutoresizingFlexibleHeight,
                   height, m & AutoresizingFlexibleBottomMargin, bottom);
        // Shrinking can push a flexible size below zero, so it is clamped. The far margins need no
        // storing, as they follow from the rest.
        s->setFrame({left, top, std::max(0.0, width), std::max(0.0, height)});
    }
}

// Tree.

Window* View::window() const
{
    const View* v = this;
    while (v->superview_)
        v = v->superview_;
    // Only the root of the tree can be the window; a tree that is not in one gives nullptr.
    return dynamic_cast<Window*>(const_cast<View*>(v));
}

void View::detachFromSuperview()
{
    View* super = superview_;
    if (!super)
        return;
    auto& v = super->subviews_;
    // This drops the superview's reference, which may be the last one, so callers hold their own
    // across the call.
    v.erase(std::remove_if(v.begin(), v.end(), [this](auto& s) { return s.get() == this; }), v.end());
    superview_ = nullptr;
    layer_->removeFromSuperlayer();
}

void View::insertSubview(const ViewPtr& view, std::size_t index)
{
    // Putting a view inside itself or one of its descendants would make a cycle, so it is refused
    // without effect, as is null.
    if (!view || view.get() == this || isDescendantOfView(view.get()))
        return;
    ViewPtr keep = view;
    // Read before detaching, because the window is found through the superview chain.
    Window* oldWindow = view->window();
    // Removing the view from this same list shifts later entries down by one. In [A, B, C], moving
    // A to index 2 becomes index 1 after the removal and gives [B, A, C].
    if (view->superview_ == this) {
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        if (static_cast<std::size_t>(it - subviews_.begin()) < index)
            --index;
    }
    view->detachFromSuperview();
    // A larger index, such as the SIZE_MAX from addSubview, means the front.
    index = std::min(index, subviews_.size());
    // The new subview's layer goes just below the layer of the subview it is put in front of.
    if (index < subviews_.size())
        layer_->insertSublayerBelow(view->layer_, subviews_[index]->layer_.get());
    else if (!subviews_.empty())
        layer_->insertSublayerAbove(view->layer_, subviews_.back()->layer_.get());
    else
        layer_->addSublayer(view->layer_);
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    // Set before the two notifications, so that superview and window are already right when
    // overrides run.
    view->superview_ = this;
    view->didMoveToSuperview();
    view->movedToWindow(oldWindow);
    setNeedsLayout();
}

void View::addSubview(const ViewPtr& view) { insertSubview(view, SIZE_MAX); }

void View::insertSubviewAbove(const ViewPtr& view, const View* sibling)
{
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == sibling; });
    // When the sibling is not a subview here, the view goes to the front; insertSubviewBelow puts
    // it at the back instead.
    insertSubview(view, it == subviews_.end() ? subviews_.size() : static_cast<std::size_t>(it - subviews_.begin()) + 1);
}

void View::insertSubviewBelow(const ViewPtr& view, const View* sibling)
{
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == sibling; });
    insertSubview(view, it == subviews_.end() ? 0 : static_cast<std::size_t>(it - subviews_.begin()));
}

void View::bringSubviewToFront(const View* view)
{
    for (auto& s : subviews_)
        if (s.get() == view) {
            // insertSubview erases from the list being walked, so it gets a separate pointer, not
            // a reference to the element, and the loop ends right after.
            ViewPtr keep = s;
            insertSubview(keep, SIZE_MAX);
            return;
        }
}

void View::sendSubviewToBack(const View* view)
{
    for (auto& s : subviews_)
        if (s.get() == view) {
            ViewPtr keep = s;
            insertSubview(keep, 0);
            return;
        }
}

void View::removeFromSuperview()
{
    if (!superview_)
        return;
    // Keeps this view alive until the notifications are done, since detaching may drop the last
    // other reference. The view must therefore be owned by a shared_ptr, as create() arranges.
    auto self = std::static_pointer_cast<View>(shared_from_this());
    Window* oldWindow = window();
    detachFromSuperview();
    didMoveToSuperview();
    movedToWindow(oldWindow);
}

void View::movedToWindow(Window* oldWindow)
{
    // A move within one window notifies nobody. The subtree shares the window, so it can be
    // skipped as a whole.
    if (window() == oldWindow)
        return;
    didMoveToWindow();
    for (auto& s : std::vector<ViewPtr>(subviews_))
        s->movedToWindow(oldWindow);
}

bool View::isDescendantOfView(const View* view) const
{
    // A view counts as its own descendant, and a null argument gives false.
    for (const View* v = this; v; v = v->superview_)
        if (v == view)
            return true;
    return false;
}

View* View::viewWithTag(long tag)
{
    if (tag_ == tag)
        return this;
    // The search is depth first from back to front, so the first match in that order wins when
    // tags repeat.
    for (auto& s : subviews_)
        if (View* found = s->viewWithTag(tag))
            return found;
    return nullptr;
}

// Layout and drawing.

void View::layoutIfNeeded()
{
    // The superview goes first, because its layoutSubviews may set the frames its subviews then
    // lay out in.
    layer_->layoutIfNeeded();
    for (auto& s : std::vector<ViewPtr>(subviews_))
        s->layoutIfNeeded();
}

void View::sizeToFit()
{
    Size s = sizeThatFits(bounds().size);
    Rect f = frame();
    setFrame({f.origin, s});
}

void View::drawRect(Painter&, const Rect&) {}
// The layer calls back here as its delegate. Subclasses are asked to draw the whole bounds.
void View::drawLayer(Layer&, Painter& painter) { drawRect(painter, bounds()); }
void View::layoutSublayersOfLayer(Layer&) { layoutSubviews(); }

ImagePtr View::snapshotImage(double scale)
{
    if (scale <= 0)
        scale = Screen::mainScreen().scale();
    // Pending layout is finished before measuring and drawing.
    layoutIfNeeded();
    Size size = bounds().size;
    // Rounded up so a partly covered pixel is kept: 10.3 points at scale 2 give 21 pixels.
    int w = static_cast<int>(std::ceil(size.width * scale)), h = static_cast<int>(std::ceil(size.height * scale));
    auto image = std::make_shared<Image>(w, h, scale, std::vector<std::uint32_t>{});
    // With no backend, no area or a hidden view, the image is returned without being drawn into.
    if (auto* backend = graphicsBackend(); backend && w > 0 && h > 0 && !isHidden()) {
        auto painter = backend->beginPainting(*image);
        painter->scale(scale, scale);
        Rect b = bounds();
        // Moves the bounds origin to the image's corner, so a scrolled view shows the part it has
        // scrolled to.
        painter->translate(-b.origin.x, -b.origin.y);
        painter->multiplyOpacity(layer_->presentationOpacity());
        renderLayerContents(*painter, *layer_);
    }
    return image;
}

void View::drawViewHierarchyInRect(Painter& painter, const Rect& rect)
{
    layoutIfNeeded();
    Rect b = bounds();
    // Empty bounds must stop here, since the scale below divides by their size.
    if (b.isEmpty() || isHidden())
        return;
    painter.save();
    // Points pass through these steps in reverse: the bounds origin is taken off, the size is
    // stretched to fit, then the result moves to rect. Bounds of 100 by 50 drawn into 200 by 100
    // are scaled by 2.
    painter.translate(rect.origin.x, rect.origin.y);
    painter.scale(rect.width() / b.width(), rect.height() / b.height());
    painter.translate(-b.origin.x, -b.origin.y);
    painter.multiplyOpacity(layer_->presentationOpacity());
    renderLayerContents(painter, *layer_);
    painter.restore();
}

namespace {
// Shows a still picture through its layer's contents and keeps no link to the view it was taken
// from.
class SnapshotView : public View {
public:
    SnapshotView(const Rect& frame, ImagePtr image) : View(frame) { layer()->setContents(std::move(image)); }
};
} // namespace

ViewPtr View::snapshotViewAfterScreenUpdates(bool)
{
    return std::make_shared<SnapshotView>(Rect{{0, 0}, bounds().size}, snapshotImage());
}

// Hit testing and coordinates.

View* View::hitTest(Point p, const Event* event)
{
    // A view refused here takes its whole subtree out of hit testing.
    if (isHidden() || !userInteractionEnabled_ || alpha() < 0.01 || layer_->blocksUserInteraction())
        return nullptr;
    // Subviews are not asked about points outside this view, even where they stick out of its
    // bounds.
    if (!pointInside(p, event))
        return nullptr;
    // Goes from the last subview, which is frontmost, so the one drawn on top gets the touch
    // first.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        Point q = (*it)->layer_->convertPointFromSuperlayer(p);
        if (View* hit = (*it)->hitTest(q, event))
            return hit;
    }
    return this;
}

bool View::pointInside(Point p, const Event*) const { return bounds().contains(p); }

Point View::convertPointToView(Point p, const View* view) const
{
    return layer_->convertPointToLayer(p, view ? view->layer_.get() : nullptr);
}

Point View::convertPointFromView(Point p, const View* view) const
{
    return layer_->convertPointFromLayer(p, view ? view->layer_.get() : nullptr);
}

// Recognisers and responders.

void View::addGestureRecognizer(const GestureRecognizerPtr& recognizer)
{
    if (!recognizer)
        return;
    // A recogniser belongs to one view at a time, so adding it here takes it from its former view.
    // Adding it twice to the same view keeps one entry.
    if (recognizer->view_ && recognizer->view_ != this)
        recognizer->view_->removeGestureRecognizer(recognizer.get());
    if (std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer) == gestureRecognizers_.end())
        gestureRecognizers_.push_back(recognizer);
    recognizer->view_ = this;
}

void View::removeGestureRecognizer(const GestureRecognizer* recognizer)
{
    auto it = std::find_if(gestureRecognizers_.begin(), gestureRecognizers_.end(),
                           [&](auto& g) { return g.get() == recognizer; });
    if (it == gestureRecognizers_.end())
        return;
    (*it)->view_ = nullptr;
    // Erased last, because this may destroy the recogniser whose pointer was just cleared.
    gestureRecognizers_.erase(it);
}

Responder* View::nextResponder() const
{
    // The delegate, when there is one, comes between this view and its superview in the responder
    // chain.
    if (Responder* r = viewDelegate())
        return r;
    return superview_;
}

} // namespace ui
