#pragma once
// A decoded picture, converted and scaled for the pixels that it covers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace media {

// Gravity: how a picture fills the bounds it is shown in.
enum class AVLayerVideoGravity {
    ResizeAspect,      // aspect fit, black bands where the aspects differ
    ResizeAspectFill,  // aspect fill, cropped at the bounds
    Resize,            // stretched to the bounds
};

inline constexpr AVLayerVideoGravity AVLayerVideoGravityResizeAspect = AVLayerVideoGravity::ResizeAspect;
inline constexpr AVLayerVideoGravity AVLayerVideoGravityResizeAspectFill = AVLayerVideoGravity::ResizeAspectFill;
inline constexpr AVLayerVideoGravity AVLayerVideoGravityResize = AVLayerVideoGravity::Resize;

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
};

// Where a source of sourceWidth × sourceHeight goes inside a target area of
// targetWidth × targetHeight pixels (the rect may reach outside it for fill).
PixelRect fitPicture(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                     AVLayerVideoGravity gravity);

// Opaque 32-bit pixels, 0xAARRGGBB in native byte order (B, G, R, A in
// memory on little-endian machines), rows packed. Immutable once published.
class VideoPicture {
public:
    VideoPicture(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t stride() const { return std::size_t(width_) * 4; }
    const std::uint32_t* pixels() const { return pixels_.data(); }
    std::uint32_t* mutablePixels() { return pixels_.data(); }
    std::uint32_t pixel(int x, int y) const { return pixels_[std::size_t(y) * std::size_t(width_) + std::size_t(x)]; }

    // Placement inside the target area it was made for.
    PixelRect rect;
    int targetWidth = 0;
    int targetHeight = 0;
    // Size of the picture as decoded, before scaling.
    int sourceWidth = 0;
    int sourceHeight = 0;

private:
    int width_, height_;
    std::vector<std::uint32_t> pixels_;
};

using VideoPictureRef = std::shared_ptr<const VideoPicture>;

} // namespace media
