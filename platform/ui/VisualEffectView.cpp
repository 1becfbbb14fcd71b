/*
 * Paints a view with a filtered copy of whatever the window paints before it. drawRect asks
 * backdropImage for that picture, which walks the window's layer tree into an offscreen image and
 * stops at this view's own layer. The picture goes through one filter shared by the whole process,
 * and the result is mapped from window coordinates back to the view's. If the picture, the filter
 * or the filter's result is missing, drawRect falls back to a translucent fill.
 */
#include "platform/ui/VisualEffectView.h"

#include "platform/ui/Painter.h"
#include "platform/ui/StoryboardRegistry.h"
#include "platform/ui/Window.h"

#include <cmath>

namespace ui {
namespace {

// Being a function-local static, the filter is constructed on first use, so it can be installed
// from any other static's initialiser.
VisualEffectView::BackdropFilter& filter()
{
    static VisualEffectView::BackdropFilter f;
    return f;
}

// Renders `layer` (in its superlayer's coordinates) the way the window does,
// but stops at `stop`: nothing of it, and nothing painted after it, is drawn.
// Returns true once `stop` has been reached.
bool renderUntil(Painter& painter, Layer& layer, const Layer* stop)
{
    // Tested ahead of the hidden check, so a stop layer that is itself hidden or transparent still
    // ends the walk.
    if (&layer == stop) return true;
    const double opacity = layer.presentationOpacity();
    if (layer.isHidden() || opacity <= 0) return false;
    const Rect bounds = layer.presentationBounds();
    const Point position = layer.presentationPosition();
    const Point anchor = layer.anchorPoint();
    painter.save();
    painter.translate(position.x, position.y);
    if (Transform t = layer.presentationTransform(); !t.isIdentity()) painter.concat(t);
    // The origin now sits on the anchor point, so the transform above turns about it. This shift
    // makes bounds coordinates usable: a 100x40 layer with anchor (0.5, 0.5) moves by (-50, -20),
    // which centres it on its position.
    painter.translate(-bounds.origin.x - anchor.x * bounds.size.width, -bounds.origin.y - anchor.y * bounds.size.height);
    painter.multiplyOpacity(opacity);
    const double radius = layer.cornerRadius();
    if (layer.shadowOpacity() > 0 && layer.shadowColor().alpha > 0) {
        Color c = layer.shadowColor();
        c.alpha *= layer.shadowOpacity();
        const Size o = layer.shadowOffset();
        painter.drawShadow(bounds.offsetBy(o.width, o.height), radius, c, layer.shadowRadius());
    }
    // Clipping comes after the shadow, which reaches outside the bounds and would otherwise be cut
    // off.
    if (layer.masksToBounds()) painter.clipToRect(bounds);
    const Color background = layer.presentationBackgroundColor();
    if (!background.isClear()) {
        if (radius > 0) painter.fillRoundedRect(bounds, radius, background);
        else painter.fillRect(bounds, background);
    }
    if (auto& image = layer.contents()) painter.drawImage(*image, bounds);
    layer.drawInContext(painter);
    bool stopped = false;
    // Leaves the loop rather than the function, so the restore below still matches the save above.
    for (auto& sub : layer.sublayers())
        if ((stopped = renderUntil(painter, *sub, stop))) break;
    painter.restore();
    return stopped;
}

} // namespace

VisualEffectView::VisualEffectView(std::shared_ptr<BlurEffect> effect, const Rect& frame)
    : View(frame), effect_(std::move(effect))
{
}

std::shared_ptr<VisualEffectView> VisualEffectView::create(std::shared_ptr<BlurEffect> effect, const Rect& frame)
{
    return std::make_shared<VisualEffectView>(std::move(effect), frame);
}

void VisualEffectView::setEffect(std::shared_ptr<BlurEffect> effect)
{
    effect_ = std::move(effect);
    setNeedsDisplay();
}

// An empty function removes the filter. Views are not asked to repaint here.
void VisualEffectView::setBackdropFilter(BackdropFilter f) { filter() = std::move(f); }

ImagePtr VisualEffectView::backdropImage()
{
    Window* w = window();
    GraphicsBackend* backend = graphicsBackend();
    if (!w || !backend) return nullptr;
    // The part of this view that lies inside the window, in window coordinates.
    const Rect mine = bounds();
    // Two opposite corners can change places under a flip, hence the min and fabs below. A 200x200
    // view at (900, 700) in a 1024x768 window leaves a visible part of 124x68.
    const Point topLeft = convertPointToView(mine.origin, nullptr);
    const Point bottomRight = convertPointToView({mine.maxX(), mine.maxY()}, nullptr);
    const Rect inWindow = Rect(std::min(topLeft.x, bottomRight.x), std::min(topLeft.y, bottomRight.y),
                               std::fabs(bottomRight.x - topLeft.x), std::fabs(bottomRight.y - topLeft.y))
                              .intersection(w->bounds());
    // Rounded up so a partly covered last pixel gets a place: 100.5 becomes 101.
    const int pw = int(std::ceil(inWindow.width())), ph = int(std::ceil(inWindow.height()));
    if (pw <= 0 || ph <= 0) return nullptr;
    auto image = std::make_shared<Image>(pw, ph, 1.0, std::vector<std::uint32_t>{});
    {
        // The inner scope destroys the painter before the image is handed out.
        auto painter = backend->beginPainting(*image);
        painter->translate(-inWindow.minX(), -inWindow.minY());
        // The window's own layer is the root: draw its contents in its own coordinates.
        Layer& root = *w->layer();
        const Rect rb = root.presentationBounds();
        painter->translate(-rb.origin.x, -rb.origin.y);
        if (!root.presentationBackgroundColor().isClear()) painter->fillRect(rb, root.presentationBackgroundColor());
        for (auto& sub : root.sublayers())
            if (renderUntil(*painter, *sub, layer().get())) break;
    }
    return image;
}

void VisualEffectView::drawRect(Painter& painter, const Rect& rect)
{
    const BlurEffectStyle style = effect_ ? effect_->style() : BlurEffectStyle::Dark;
    ImagePtr backdrop = backdropImage();
    // A null result from the filter also leads to the fill below.
    ImagePtr shown = backdrop && filter() ? filter()(backdrop, style) : nullptr;
    if (shown) {
        // The backdrop covers the visible part only: map it back into our coordinates.
        Window* w = window();
        // window() is not null here, since backdropImage returns a picture only for a view in a
        // window.
        const Rect b = bounds();
        const Point tl = convertPointToView(b.origin, nullptr);
        const Rect visible = Rect(tl, b.size).intersection(w->bounds());
        const Point origin = convertPointFromView(visible.origin, nullptr);
        painter.drawImage(*shown, {origin, visible.size});
    } else {
        const double white = style == BlurEffectStyle::Dark ? 0.11 : style == BlurEffectStyle::Light ? 1.0 : 0.97;
        painter.fillRect(rect, Color::colorWithWhite(white, style == BlurEffectStyle::Dark ? 0.73 : 0.3));
    }
}

} // namespace ui
