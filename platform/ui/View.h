#pragma once
// A rectangle of the view tree. Geometry, alpha, hidden, background and
// clipping live in the view's layer (views are the layer's delegate); the
// subviews are kept in order, front-most last, and their layers are
// sublayers of this view's layer. Main thread only.
//
// Views are held by shared_ptr: a superview holds its subviews, a subview
// knows its superview weakly. Make them with create() (or make_shared of a
// subclass).

#include "platform/ui/Layer.h"
#include "platform/ui/Responder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ui {

class Window;
class GestureRecognizer;
class View;
using ViewPtr = std::shared_ptr<View>;
using GestureRecognizerPtr = std::shared_ptr<GestureRecognizer>;

// Option bits of animateWithDuration (the platform's values).
enum AnimationOptions : std::uint32_t {
    AnimationOptionLayoutSubviews = 1 << 0,
    AnimationOptionAllowUserInteraction = 1 << 1,
    AnimationOptionBeginFromCurrentState = 1 << 2,
    AnimationOptionRepeat = 1 << 3,
    AnimationOptionAutoreverse = 1 << 4,
    AnimationOptionCurveEaseInOut = 0 << 16,
    AnimationOptionCurveEaseIn = 1 << 16,
    AnimationOptionCurveEaseOut = 2 << 16,
    AnimationOptionCurveLinear = 3 << 16,
};

// How a view follows its superview's size changes (the platform's bits).
enum AutoresizingMask : std::uint32_t {
    AutoresizingNone = 0,
    AutoresizingFlexibleLeftMargin = 1 << 0,
    AutoresizingFlexibleWidth = 1 << 1,
    AutoresizingFlexibleRightMargin = 1 << 2,
    AutoresizingFlexibleTopMargin = 1 << 3,
    AutoresizingFlexibleHeight = 1 << 4,
    AutoresizingFlexibleBottomMargin = 1 << 5,
};

enum class ContentMode {
    ScaleToFill = 0, ScaleAspectFit = 1, ScaleAspectFill = 2, Redraw = 3, Center = 4,
    Top = 5, Bottom = 6, Left = 7, Right = 8, TopLeft = 9, TopRight = 10, BottomLeft = 11, BottomRight = 12,
};

class View : public Responder, public LayerDelegate {
public:
    static ViewPtr create(const Rect& frame = {});
    explicit View(const Rect& frame = {}, LayerPtr layer = nullptr);
    ~View() override;

    const LayerPtr& layer() const { return layer_; }

    Rect frame() const { return layer_->frame(); }
    void setFrame(const Rect& r);
    Rect bounds() const { return layer_->bounds(); }
    void setBounds(const Rect& r);
    Point center() const { return layer_->position(); }
    void setCenter(Point p);
    const Transform& transform() const { return layer_->transform(); }
    void setTransform(const Transform& t);
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double a);
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool h) { layer_->setHidden(h); }
    Color backgroundColor() const { return layer_->backgroundColor(); }
    void setBackgroundColor(const Color& c);
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool c) { layer_->setMasksToBounds(c); }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode m);
    long tag() const { return tag_; }
    void setTag(long t) { tag_ = t; }
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool e) { userInteractionEnabled_ = e; }
    bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
    void setMultipleTouchEnabled(bool e) { multipleTouchEnabled_ = e; }

    // Tree.
    const std::vector<ViewPtr>& subviews() const { return subviews_; }
    View* superview() const { return superview_; }
    Window* window() const;
    void addSubview(const ViewPtr& view);
    void insertSubview(const ViewPtr& view, std::size_t index);
    void insertSubviewAbove(const ViewPtr& view, const View* sibling);
    void insertSubviewBelow(const ViewPtr& view, const View* sibling);
    void bringSubviewToFront(const View* view);
    void sendSubviewToBack(const View* view);
    void removeFromSuperview();
    bool isDescendantOfView(const View* view) const;
    // This view or the first descendant (depth first, in order) with the tag.
    View* viewWithTag(long tag);
    virtual void didMoveToSuperview() {}
    virtual void didMoveToWindow() {}

    // Layout.
    std::uint32_t autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(std::uint32_t m) { autoresizingMask_ = m; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }
    virtual void layoutSubviews() {}
    void setNeedsLayout() { layer_->setNeedsLayout(); }
    // Lays out this view and, after it, its subviews, where needed.
    void layoutIfNeeded();
    virtual Size sizeThatFits(Size) const { return bounds().size; }
    void sizeToFit();

    // Drawing: override to draw the view's own content in its bounds.
    virtual void drawRect(Painter& painter, const Rect& rect);
    void setNeedsDisplay() { layer_->setNeedsDisplay(); }
    // The view and its subviews as they look now, at `scale` pixels per point (0: the screen's).
    ImagePtr snapshotImage(double scale = 0);
    // A new view showing a snapshot of this one.
    ViewPtr snapshotViewAfterScreenUpdates(bool afterUpdates);
    // Draws this view's tree scaled into `rect` of the painter's coordinates.
    void drawViewHierarchyInRect(Painter& painter, const Rect& rect);

    // Hit testing, in this view's coordinates.
    virtual View* hitTest(Point p, const Event* event);
    virtual bool pointInside(Point p, const Event* event) const;
    // nullptr means the window's (root) coordinates.
    Point convertPointToView(Point p, const View* view) const;
    Point convertPointFromView(Point p, const View* view) const;

    // Gesture recognisers, in the order added.
    void addGestureRecognizer(const GestureRecognizerPtr& recognizer);
    void removeGestureRecognizer(const GestureRecognizer* recognizer);
    const std::vector<GestureRecognizerPtr>& gestureRecognizers() const { return gestureRecognizers_; }

    // The controller whose view this is, next on the responder chain (set by the view controller).
    Responder* viewDelegate() const { return viewDelegate_.lock().get(); }
    void setViewDelegate(std::weak_ptr<Responder> r) { viewDelegate_ = std::move(r); }
    Responder* nextResponder() const override;

    // Animations of view properties (View+Animation.cpp).
    static void animateWithDuration(double duration, double delay, std::uint32_t options,
                                    const std::function<void()>& animations,
                                    std::function<void(bool finished)> completion = {});
    static void animateWithDuration(double duration, const std::function<void()>& animations,
                                    std::function<void(bool finished)> completion = {});
    static void beginAnimations(const char* name = nullptr, void* context = nullptr);
    static void commitAnimations();
    static void setAnimationDuration(double duration);
    static void setAnimationDelay(double delay);
    static void setAnimationCurve(AnimationCurve curve);
    static void setAnimationBeginsFromCurrentState(bool fromCurrent);
    static void setAnimationRepeatCount(double count);
    static void setAnimationRepeatAutoreverses(bool autoreverses);
    static void performWithoutAnimation(const std::function<void()>& actions);

    // LayerDelegate.
    void drawLayer(Layer& layer, Painter& painter) override;
    void layoutSublayersOfLayer(Layer& layer) override;

protected:
    // Records the property change in a running animation block, if any.
    void animateChange(AnimatableProperty property, AnimationValue fromPresentation, AnimationValue fromModel);

private:
    void movedToWindow(Window* oldWindow);
    void resizeSubviews(Size oldSize);
    void detachFromSuperview();

    LayerPtr layer_;
    View* superview_ = nullptr;
    std::vector<ViewPtr> subviews_;
    std::vector<GestureRecognizerPtr> gestureRecognizers_;
    std::weak_ptr<Responder> viewDelegate_;
    long tag_ = 0;
    bool userInteractionEnabled_ = true;
    bool multipleTouchEnabled_ = false;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    std::uint32_t autoresizingMask_ = AutoresizingNone;
    bool autoresizesSubviews_ = true;
};

} // namespace ui
