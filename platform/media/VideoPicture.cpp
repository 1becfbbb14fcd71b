#include "platform/media/VideoPicture.h"

#include <algorithm>
#include <cmath>

namespace media {
PixelRect fitPicture(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                     AVLayerVideoGravity gravity)
{
    if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return {};
    if (gravity == AVLayerVideoGravity::Resize)
        return {0, 0, targetWidth, targetHeight};
    double sx = double(targetWidth) / sourceWidth;
    double sy = double(targetHeight) / sourceHeight;
    double s = ui::aspectScale({double(sourceWidth), double(sourceHeight)}, {double(targetWidth), double(targetHeight)},
                               gravity == AVLayerVideoGravity::ResizeAspect ? ui::AspectMode::Fit
                                                                            : ui::AspectMode::Fill);
    // The side that touches the bounds takes their exact size, so that no
    // rounding leaves a one-pixel band there.
    int w = sx == s ? targetWidth : std::max(1, int(std::lround(sourceWidth * s)));
    int h = sy == s ? targetHeight : std::max(1, int(std::lround(sourceHeight * s)));
    return {(targetWidth - w) / 2, (targetHeight - h) / 2, w, h};
}

VideoPicture::VideoPicture(int width, int height) : ui::Image(width, height, 1.0, {})
{
    setOpaque(true);  // converted from YUV or decoded from JPEG: full alpha
}

} // namespace media
