#pragma once
// A font request: family (empty = the system font), point size and weight.

#include <string>

namespace ui {

struct Font {
    std::string family;
    double pointSize = 17;
    bool bold = false;

    static Font systemFontOfSize(double size) { return {{}, size, false}; }
    static Font boldSystemFontOfSize(double size) { return {{}, size, true}; }
    bool operator==(const Font&) const = default;
};

enum class TextAlignment { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };

} // namespace ui
