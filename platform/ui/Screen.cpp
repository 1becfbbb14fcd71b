/*
 * Answers with the override where one is set and with the platform's value otherwise; the native
 * values derive from these, so overrides reach them too.
 */
#include "platform/ui/Screen.h"

#include <algorithm>

namespace ui {

Screen& Screen::mainScreen()
{
    static Screen screen;
    return screen;
}

Rect Screen::bounds() const { return {{0, 0}, sizeOverride_.value_or(platformSize_)}; }
double Screen::scale() const { return scaleOverride_.value_or(platformScale_); }
double Screen::nativeScale() const { return scale(); }

Rect Screen::nativeBounds() const
{
    Size s = bounds().size;
    // A 1024 by 768 screen at scale 2 gives 1536 by 2048.
    double k = nativeScale();
    // Native bounds are portrait-up, whatever the interface orientation.
    return {0, 0, std::min(s.width, s.height) * k, std::max(s.width, s.height) * k};
}

void Screen::setPlatformFacts(Size pointSize, double scale)
{
    // Size and scale are checked separately, so an unusable one keeps its former value.
    if (pointSize.width > 0 && pointSize.height > 0)
        platformSize_ = pointSize;
    if (scale > 0)
        platformScale_ = scale;
}

} // namespace ui
