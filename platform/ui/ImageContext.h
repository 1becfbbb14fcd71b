#pragma once
// An offscreen picture to draw into (the platform's image context): a clear
// image of `size` points at `scale` pixels per point, and a painter on it
// whose units are points. Needs the graphics backend; without one the image
// stays clear and painter() is a painter that draws nothing.

#include "platform/ui/Painter.h"

#include <memory>

namespace ui {

class ImageContext {
public:
    explicit ImageContext(Size size, double scale = 1.0);
    ~ImageContext();

    Painter& painter() { return *painter_; }
    // Finishes drawing and returns the picture; the context draws nothing afterwards.
    ImagePtr image();

private:
    std::shared_ptr<Image> image_;
    std::unique_ptr<Painter> painter_;
    bool finished_ = false;
};

} // namespace ui
