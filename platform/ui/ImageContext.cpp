/*
 * Pairs a fresh image with a painter from the graphics backend and swaps that painter for a
 * do-nothing one when the picture is finished or nothing can be painted. painter_ is thus never
 * null, and callers can draw without checking.
 */
#include "platform/ui/ImageContext.h"

#include <cmath>

namespace ui {

namespace {
class NullPainter : public Painter {
public:
    void save() override {}
    void restore() override {}
    void translate(double, double) override {}
    void scale(double, double) override {}
    void concat(const Transform&) override {}
    void clipToRect(const Rect&) override {}
    void multiplyOpacity(double) override {}
    void fillRect(const Rect&, const Color&) override {}
    void fillRoundedRect(const Rect&, double, const Color&) override {}
    void strokeRoundedRect(const Rect&, double, double, const Color&) override {}
    void fillEllipse(const Rect&, const Color&) override {}
    void drawImage(const Image&, const Rect&) override {}
    void drawText(const std::string&, const Rect&, const Font&, const Color&, TextAlignment, int) override {}
    void drawShadow(const Rect&, double, const Color&, double) override {}
};
} // namespace

ImageContext::ImageContext(Size size, double scale)
{
    if (scale <= 0)
        scale = 1;
    // Rounds up so a fractional size is fully covered: 10.3 points at scale 2 need 21 pixels.
    int w = std::max(0, static_cast<int>(std::ceil(size.width * scale)));
    int h = std::max(0, static_cast<int>(std::ceil(size.height * scale)));
    image_ = std::make_shared<Image>(w, h, scale, std::vector<std::uint32_t>{});
    if (auto* backend = graphicsBackend(); backend && w > 0 && h > 0) {
        painter_ = backend->beginPainting(*image_);
        // Lets callers draw in points whatever the pixel density.
        painter_->scale(scale, scale);
    } else {
        painter_ = std::make_unique<NullPainter>();
    }
}

ImageContext::~ImageContext() = default;

ImagePtr ImageContext::image()
{
    if (!finished_) {
        finished_ = true;
        // Destroys the old painter, so a reference obtained from painter() earlier must not be
        // used after this.
        painter_ = std::make_unique<NullPainter>();  // ends the backend's painting
    }
    return image_;
}

} // namespace ui
