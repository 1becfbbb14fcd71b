#pragma once
// An immutable picture: pixels in 32-bit premultiplied ARGB (0xAARRGGBB in
// native byte order, rows packed, no padding) with a scale that says how many
// pixels make one point. Shared by pointer; safe to read from any thread.

#include "platform/ui/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ui {

class Image;
using ImagePtr = std::shared_ptr<const Image>;

class Image {
public:
    // Takes the pixels (width * height values; shorter input is padded with clear pixels).
    static ImagePtr create(int width, int height, double scale, std::vector<std::uint32_t> pixels);
    // A clear image of that pixel size.
    static ImagePtr createBlank(int width, int height, double scale);
    // Decodes encoded bytes (PNG, JPEG, ... whatever the graphics backend reads);
    // nullptr when nothing decodes them or no backend is installed.
    static ImagePtr imageWithData(const void* bytes, std::size_t length, double scale = 1.0);

    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    double scale() const { return scale_; }
    // Size in points: pixels divided by scale.
    Size size() const { return {width_ / scale_, height_ / scale_}; }

    const std::uint32_t* pixels() const { return pixels_.data(); }
    std::uint32_t pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }

    // For painters that fill a fresh image before anyone else sees it.
    std::uint32_t* mutablePixels() { return pixels_.data(); }

    // Every pixel has full alpha: a painter may copy it rather than blend it.
    bool isOpaque() const { return opaque_; }

    Image(int width, int height, double scale, std::vector<std::uint32_t> pixels);

protected:
    // For images whose maker guarantees full alpha everywhere.
    void setOpaque(bool opaque) { opaque_ = opaque; }

private:
    int width_;
    int height_;
    double scale_;
    std::vector<std::uint32_t> pixels_;
    bool opaque_ = false;
};

// Straight-alpha components of a premultiplied pixel, 0 to 255.
struct RGBA {
    int r, g, b, a;
    bool operator==(const RGBA&) const = default;
};
RGBA unpremultiply(std::uint32_t argb);

} // namespace ui
