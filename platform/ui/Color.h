#pragma once
// A colour as straight (not premultiplied) RGBA components from 0 to 1.

#include <cstdint>

namespace ui {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 0;

    static Color clear() { return {0, 0, 0, 0}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color white() { return {1, 1, 1, 1}; }
    static Color colorWithWhite(double white, double alpha) { return {white, white, white, alpha}; }
    static Color colorWithRed(double r, double g, double b, double a) { return {r, g, b, a}; }

    Color withAlpha(double a) const { return {red, green, blue, a}; }
    bool isClear() const { return alpha <= 0; }
    // 0xAARRGGBB, premultiplied, the pixel format of Image.
    std::uint32_t premultipliedARGB() const;

    bool operator==(const Color&) const = default;
};

} // namespace ui
