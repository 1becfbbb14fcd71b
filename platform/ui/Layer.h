#pragma once
// A node of the render tree. Every view has one; a view's subviews' layers are
// sublayers of its layer, among others that belong to no view (the video
// display layer, for example). Geometry follows the platform: bounds (own
// coordinates), position of the anchor point in the superlayer, a transform
// about the anchor point, and a frame derived from those.
//
// Main thread only, except setNeedsDisplay(), which any thread may call to
// ask for a repaint. Subclasses draw their own content in drawInContext().

#include "platform/ui/Animation.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

#include <memory>
#include <vector>

namespace ui {

class Painter;
class Layer;
using LayerPtr = std::shared_ptr<Layer>;

class LayerDelegate {
public:
    virtual void drawLayer(Layer& layer, Painter& painter) = 0;
    virtual void layoutSublayersOfLayer(Layer& layer) = 0;

protected:
    ~LayerDelegate() = default;
};

enum class ContentsGravity { Resize, ResizeAspect, ResizeAspectFill, Center, TopLeft };

class Layer : public std::enable_shared_from_this<Layer> {
public:
    static LayerPtr create() { return std::make_shared<Layer>(); }
    Layer();
    virtual ~Layer();

    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& r);
    Point position() const { return position_; }
    void setPosition(Point p);
    Point anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(Point p);
    const Transform& transform() const { return transform_; }
    void setTransform(const Transform& t);
    Rect frame() const;
    void setFrame(const Rect& r);

    double opacity() const { return opacity_; }
    void setOpacity(double o);
    bool isHidden() const { return hidden_; }
    void setHidden(bool h);
    Color backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const Color& c);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool m);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);

    Color shadowColor() const { return shadowColor_; }
    void setShadowColor(const Color& c);
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size s);
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double o);
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double r);

    const ImagePtr& contents() const { return contents_; }
    void setContents(ImagePtr image);
    ContentsGravity contentsGravity() const { return contentsGravity_; }
    void setContentsGravity(ContentsGravity g);

    // Tree.
    const std::vector<LayerPtr>& sublayers() const { return sublayers_; }
    Layer* superlayer() const { return superlayer_; }
    void addSublayer(LayerPtr layer);
    void insertSublayer(LayerPtr layer, std::size_t index);
    void insertSublayerBelow(LayerPtr layer, const Layer* sibling);
    void insertSublayerAbove(LayerPtr layer, const Layer* sibling);
    void removeFromSuperlayer();

    // Points between this layer's coordinates and another layer's
    // (nullptr: the root of this layer's tree).
    Point convertPointToLayer(Point p, const Layer* to) const;
    Point convertPointFromLayer(Point p, const Layer* from) const;
    Point convertPointToSuperlayer(Point p) const;
    Point convertPointFromSuperlayer(Point p) const;

    // Layout: layoutSublayers() runs in the next layout pass after setNeedsLayout().
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    void layoutIfNeeded();
    virtual void layoutSublayers();

    // Asks for a repaint; any thread.
    void setNeedsDisplay();
    // Own content, drawn over the background and contents, under the sublayers,
    // in the layer's coordinates (its bounds). By default asks the delegate.
    virtual void drawInContext(Painter& painter);

    LayerDelegate* delegate() const { return delegate_; }
    void setDelegate(LayerDelegate* d) { delegate_ = d; }

    // Animations (see Animation.h).
    void addAnimation(PropertyAnimation animation);
    void removeAllAnimations();
    bool hasAnimations() const { return !animations_.empty(); }
    const PropertyAnimation* animationFor(AnimatableProperty p) const;
    bool blocksUserInteraction() const;
    // What is drawn now: the model values with running animations applied.
    double presentationOpacity() const;
    Point presentationPosition() const;
    Rect presentationBounds() const;
    Transform presentationTransform() const;
    Color presentationBackgroundColor() const;
    // Drops finished animations and reports their end; returns whether any remain.
    bool tick(double now);

private:
    void changed();
    AnimationValue presentation(AnimatableProperty p, AnimationValue model) const;

    Rect bounds_;
    Point position_;
    Point anchorPoint_{0.5, 0.5};
    Transform transform_;
    double opacity_ = 1;
    bool hidden_ = false;
    Color backgroundColor_ = Color::clear();
    bool masksToBounds_ = false;
    double cornerRadius_ = 0;
    Color shadowColor_ = Color::black();
    Size shadowOffset_{0, -3};
    double shadowOpacity_ = 0;
    double shadowRadius_ = 3;
    ImagePtr contents_;
    ContentsGravity contentsGravity_ = ContentsGravity::Resize;
    std::vector<LayerPtr> sublayers_;
    Layer* superlayer_ = nullptr;
    LayerDelegate* delegate_ = nullptr;
    bool needsLayout_ = true;
    std::vector<PropertyAnimation> animations_;
};

// Draws a layer tree: the layer itself at its place in the painter's current
// coordinates (those of its superlayer), with opacity, transform, clipping and
// shadow applied, using presentation values.
void renderLayer(Painter& painter, Layer& layer);
// Draws the layer's content and sublayers in its own coordinates, ignoring its
// position and transform (what a snapshot of it shows).
void renderLayerContents(Painter& painter, Layer& layer);

// Repaint requests: the window host registers a listener; any thread may fire.
// Listeners are called without the registry's lock, so one may add or remove
// listeners; once removeDisplayListener() returns, that listener is not called
// again (a call in flight on another thread is waited for).
class DisplayListener {
public:
    virtual void displayNeeded() = 0;  // called from any thread

protected:
    ~DisplayListener() = default;
};
void addDisplayListener(DisplayListener* listener);
void removeDisplayListener(DisplayListener* listener);
void notifyDisplayNeeded();

} // namespace ui
