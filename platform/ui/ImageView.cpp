/*
 * Draws an image inside a view, with the placement worked out by layoutImage() from the content
 * mode each time the view is drawn. Changing the image only asks for a redraw; the frame stays as
 * it is.
 */
#include "platform/ui/ImageView.h"

#include "platform/ui/Painter.h"

#include <algorithm>

namespace ui {

// The frame starts at the image's size in points, or empty without an image.
std::shared_ptr<ImageView> ImageView::create(ImagePtr image)
{
    auto v = std::make_shared<ImageView>(image ? Rect{{0, 0}, image->size()} : Rect{});
    v->setImage(std::move(image));
    return v;
}

ImageView::ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

void ImageView::setImage(ImagePtr image)
{
    image_ = std::move(image);
    setNeedsDisplay();
}

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{}; }

void ImageView::drawRect(Painter& painter, const Rect& rect)
{
    if (image_)
        painter.drawImage(*image_, layoutImage(contentMode(), image_->size(), rect));
}

// Scaling modes fill or fit the box; the others keep the image size and start from the centre,
// then pin one or both axes to an edge. A 20 by 10 image in a 100 by 50 box at the origin lands at
// (40, 20) centred, (40, 0) for Top and (80, 40) for BottomRight.
Rect layoutImage(ContentMode mode, Size image, const Rect& box)
{
    // An empty image has no aspect ratio to work with.
    if (image.width <= 0 || image.height <= 0)
        return box;
    double w = image.width, h = image.height;
    switch (mode) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
        return box;
    case ContentMode::ScaleAspectFit:
        return aspectRect(image, box, AspectMode::Fit);
    case ContentMode::ScaleAspectFill:
        return aspectRect(image, box, AspectMode::Fill);
    default:
        break;
    }
    // The remaining modes place the image unscaled.
    double x = box.midX() - w / 2, y = box.midY() - h / 2;
    switch (mode) {
    case ContentMode::Top: y = box.minY(); break;
    case ContentMode::Bottom: y = box.maxY() - h; break;
    case ContentMode::Left: x = box.minX(); break;
    case ContentMode::Right: x = box.maxX() - w; break;
    case ContentMode::TopLeft: x = box.minX(); y = box.minY(); break;
    case ContentMode::TopRight: x = box.maxX() - w; y = box.minY(); break;
    case ContentMode::BottomLeft: x = box.minX(); y = box.maxY() - h; break;
    case ContentMode::BottomRight: x = box.maxX() - w; y = box.maxY() - h; break;
    // Any mode not listed stays centred; an image larger than the box then sticks out equally on
    // both sides.
    default: break;
    }
    return {x, y, w, h};
}

} // namespace ui
