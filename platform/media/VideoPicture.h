#pragma once
// A decoded picture, converted and scaled for the pixels that it covers.

#include "platform/ui/Image.h"

#include <cstddef>
#include <cstdint>
#include <memory>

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

// A picture as the layer shows it: an image of the view tree (opaque
// 0xAARRGGBB pixels, rows packed) with its place in the pixel area it was
// made for. Immutable once published.
class VideoPicture : public ui::Image {
public:
    VideoPicture(int width, int height);

    int width() const { return pixelWidth(); }
    int height() const { return pixelHeight(); }
    std::size_t stride() const { return std::size_t(pixelWidth()) * 4; }

    // Placement inside the target area it was made for.
    PixelRect rect;
    int targetWidth = 0;
    int targetHeight = 0;
    AVLayerVideoGravity gravity = AVLayerVideoGravity::ResizeAspect;
    // Size of the picture as decoded, before scaling.
    int sourceWidth = 0;
    int sourceHeight = 0;
};

using VideoPictureRef = std::shared_ptr<const VideoPicture>;

} // namespace media
