/*
 * Packs a colour into one premultiplied pixel, clamping each channel: red 1 at alpha 0.5 gives
 * 0x80800000, as 127.5 rounds to 128.
 */
#include "platform/ui/Color.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
std::uint32_t channel(double v)
{
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}
} // namespace

std::uint32_t Color::premultipliedARGB() const
{
    double a = std::clamp(alpha, 0.0, 1.0);
    return channel(a) << 24 | channel(red * a) << 16 | channel(green * a) << 8 | channel(blue * a);
}

} // namespace ui
