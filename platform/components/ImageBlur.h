#pragma once
// Image blur: a Gaussian blur approximated by three box blurs in each
// direction, then a saturation change, then a tint laid over the result.
//
// Works on RGBA8 pixels with premultiplied alpha (QImage's
// Format_RGBA8888_Premultiplied), row by row with a stride in bytes. The blur
// extends edge pixels outward, so a uniform image stays uniform. Runs on the
// calling thread, touching nothing but the buffers it is given.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace components {

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * 4 bytes per row, rows top down

    Bitmap() = default;
    Bitmap(int w, int h) : width(w), height(h), pixels(std::size_t(w) * std::size_t(h) * 4) {}
    std::uint8_t* row(int y) { return pixels.data() + std::size_t(y) * std::size_t(width) * 4; }
    const std::uint8_t* row(int y) const { return pixels.data() + std::size_t(y) * std::size_t(width) * 4; }
};

// Components 0..1, not premultiplied.
struct TintColor {
    double red = 0, green = 0, blue = 0, alpha = 0;
    static TintColor white(double brightness, double alpha) { return {brightness, brightness, brightness, alpha}; }
};

// Where red sits in each pixel: byte 0 (RGBA bytes) or byte 2 (BGRA bytes, which
// is 0xAARRGGBB words on a little-endian machine).
enum class ChannelOrder { RGBA, BGRA };

struct BlurParameters {
    double radius = 0;           // the Gaussian's standard deviation, in pixels; <= 0 skips the blur
    TintColor tint;              // alpha 0 skips the tint
    double saturation = 1.0;     // 1 keeps colours, 0 gives grey, > 1 strengthens them
    ChannelOrder order = ChannelOrder::RGBA;
};

// The blurred copy of `source`.
Bitmap blurImage(const Bitmap& source, const BlurParameters& parameters);

// In place, on any buffer: `stride` is the distance in bytes between rows.
void blurPixels(std::uint8_t* pixels, int width, int height, std::size_t stride,
                const BlurParameters& parameters);

// The box size that three box blurs use to approximate a Gaussian of this
// standard deviation (always odd; 1 means no blur).
int boxSizeForRadius(double radius);

} // namespace components
