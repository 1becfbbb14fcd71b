/*
 * Scales content to a box by one common factor and centres the result.
 */
#include "platform/ui/Geometry.h"

#include <algorithm>

namespace ui {

double aspectScale(Size content, Size box, AspectMode mode)
{
    if (content.width <= 0 || content.height <= 0)
        return 1;
    double sx = box.width / content.width, sy = box.height / content.height;
    // For 200 by 100 content in a 100 by 100 box the ratios are 0.5 and 1: Fit gives 100 by 50,
    // Fill 200 by 100.
    return mode == AspectMode::Fit ? std::min(sx, sy) : std::max(sx, sy);
}

Rect aspectRect(Size content, const Rect& box, AspectMode mode)
{
    if (content.width <= 0 || content.height <= 0)
        return box;
    double s = aspectScale(content, box.size, mode);
    Size z{content.width * s, content.height * s};
    return {box.midX() - z.width / 2, box.midY() - z.height / 2, z.width, z.height};
}

} // namespace ui
