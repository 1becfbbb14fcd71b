/*
 * Draws a layer tree back to front: a layer's shadow, background, contents image and own drawing,
 * then its sublayers by recursion. renderLayer() sets up the coordinates and the opacity and hands
 * over to renderLayerContents(), which draws in the layer's own coordinates. Geometry, opacity and
 * background colour come from the presentation values, so a running animation shows its present
 * state. Painter state is saved and restored around each layer, so siblings do not affect one
 * another.
 */
#include "platform/ui/Layer.h"
#include "platform/ui/Painter.h"

#include <algorithm>

namespace ui {

namespace {

Rect gravityRect(ContentsGravity g, Size image, const Rect& box)
{
    // An image without an area has no aspect ratio to keep, so it gets the whole box.
    if (image.width <= 0 || image.height <= 0)
        return box;
    switch (g) {
    case ContentsGravity::Resize:
        return box;
    case ContentsGravity::ResizeAspect:
        return aspectRect(image, box, AspectMode::Fit);
    case ContentsGravity::ResizeAspectFill:
        return aspectRect(image, box, AspectMode::Fill);
    case ContentsGravity::Center:
        return {box.midX() - image.width / 2, box.midY() - image.height / 2, image.width, image.height};
    case ContentsGravity::TopLeft:
        return {box.origin, image};
    }
    return box;
}

Rect unite(const Rect& a, const Rect& b)
{
    // An empty rectangle must not count, or its origin alone would stretch the union towards it.
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    return {x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0};
}

// What a layer's subtree may cover, in its own coordinates.
Rect groupArea(const Layer& layer, const Rect& bounds)
{
    Rect area = bounds;
    if (layer.shadowOpacity() > 0) {
        Size o = layer.shadowOffset();
        // The blur reaches beyond the shape, so a radius of 3 adds a margin of 6 on each side;
        // negative insets grow the rectangle.
        double r = layer.shadowRadius() * 2;
        area = unite(area, bounds.offsetBy(o.width, o.height).insetBy(-r, -r));
    }
    if (!layer.masksToBounds())
        for (auto& sub : layer.sublayers())
            area = unite(area, sub->frame().insetBy(-2 * sub->shadowRadius(), -2 * sub->shadowRadius()));
    return area;
}

} // namespace

void renderLayerContents(Painter& painter, Layer& layer)
{
    Rect bounds = layer.presentationBounds();
    double radius = layer.cornerRadius();
    double shadow = layer.shadowOpacity();
    Color background = layer.presentationBackgroundColor();
    // Drawn before the save and the clip below, because masksToBounds would otherwise cut off the
    // part of the shadow outside the bounds. The opacity scales the colour's own alpha: 0.5 times
    // 0.8 gives 0.4.
    if (shadow > 0 && layer.shadowColor().alpha > 0) {
        Color c = layer.shadowColor();
        c.alpha *= shadow;
        Size o = layer.shadowOffset();
        painter.drawShadow(bounds.offsetBy(o.width, o.height), radius, c, layer.shadowRadius());
    }
    painter.save();
    if (layer.masksToBounds())
        painter.clipToRect(bounds);
    if (!background.isClear()) {
        if (radius > 0)
            painter.fillRoundedRect(bounds, radius, background);
        else
            painter.fillRect(bounds, background);
    }
    if (auto& image = layer.contents())
        painter.drawImage(*image, gravityRect(layer.contentsGravity(), image->size(), bounds));
    layer.drawInContext(painter);
    for (auto& sub : layer.sublayers())
        renderLayer(painter, *sub);
    painter.restore();
}

void renderLayer(Painter& painter, Layer& layer)
{
    double opacity = layer.presentationOpacity();
    if (layer.isHidden() || opacity <= 0)
        return;
    Rect bounds = layer.presentationBounds();
    Point position = layer.presentationPosition();
    Point anchor = layer.anchorPoint();
    painter.save();
    painter.translate(position.x, position.y);
    Transform t = layer.presentationTransform();
    if (!t.isIdentity())
        painter.concat(t);
    // The steps put the anchor point at the position and let the transform turn and scale around
    // it. With position (100, 50), a 40 by 20 layer and anchor (0.5, 0.5), the top left corner
    // lands at (80, 40). Subtracting the bounds' origin is what makes a changed origin scroll the
    // content.
    painter.translate(-bounds.origin.x - anchor.x * bounds.size.width, -bounds.origin.y - anchor.y * bounds.size.height);
    // Alpha applies to the subtree as one picture, so overlapping sublayers do not show through each other.
    bool group = opacity < 1 && !layer.sublayers().empty();
    // The group's area is in the layer's own coordinates, so it can be opened only after the
    // translations above. A layer without sublayers does without the group and just scales the
    // painter's opacity.
    if (group)
        painter.beginTransparencyGroup(groupArea(layer, bounds), opacity);
    else
        painter.multiplyOpacity(opacity);
    renderLayerContents(painter, layer);
    if (group)
        painter.endTransparencyGroup();
    painter.restore();
}

} // namespace ui
