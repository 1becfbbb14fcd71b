#pragma once
// The main screen: bounds in points, scale (the device-pixel ratio), native
// bounds in pixels and native scale. The window host fills in the real facts;
// tests override them. Main thread only.

#include "platform/ui/Geometry.h"

#include <optional>

namespace ui {

class Screen {
public:
    static Screen& mainScreen();

    Rect bounds() const;
    double scale() const;
    Rect nativeBounds() const;  // pixels, portrait-up
    double nativeScale() const;

    // What the platform reports (set by the window host).
    void setPlatformFacts(Size pointSize, double scale);
    // Test overrides; std::nullopt goes back to the platform's value.
    void overrideSize(std::optional<Size> size) { sizeOverride_ = size; }
    void overrideScale(std::optional<double> scale) { scaleOverride_ = scale; }
    std::optional<Size> sizeOverride() const { return sizeOverride_; }
    std::optional<double> scaleOverride() const { return scaleOverride_; }

private:
    Size platformSize_{1024, 768};
    double platformScale_ = 1;
    std::optional<Size> sizeOverride_;
    std::optional<double> scaleOverride_;
};

} // namespace ui
