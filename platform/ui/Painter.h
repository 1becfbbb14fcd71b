#pragma once
// Drawing without knowing who draws. The view tree renders through Painter;
// the Qt layer implements it over QPainter and installs itself as the
// GraphicsBackend, which also measures text and decodes images. Without a
// backend, snapshots come out blank and text measures as empty.
//
// A painter's state (transform, clip, opacity) is saved and restored as a
// stack; opacity multiplies with the opacity already in effect.

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

#include <cstddef>
#include <memory>
#include <string>

namespace ui {

class Painter {
public:
    virtual ~Painter() = default;

    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void translate(double dx, double dy) = 0;
    virtual void scale(double sx, double sy) = 0;
    virtual void concat(const Transform& t) = 0;
    // Intersects the clip with the rectangle (in current coordinates).
    virtual void clipToRect(const Rect& r) = 0;
    virtual void multiplyOpacity(double opacity) = 0;

    virtual void fillRect(const Rect& r, const Color& c) = 0;
    virtual void fillRoundedRect(const Rect& r, double radius, const Color& c) = 0;
    virtual void strokeRoundedRect(const Rect& r, double radius, double lineWidth, const Color& c) = 0;
    virtual void fillEllipse(const Rect& r, const Color& c) = 0;
    // Scales the whole image into the rectangle, smoothly.
    virtual void drawImage(const Image& image, const Rect& r) = 0;
    // UTF-8 text wrapped into the rectangle; numberOfLines 0 means unlimited.
    virtual void drawText(const std::string& text, const Rect& r, const Font& font, const Color& c,
                          TextAlignment alignment, int numberOfLines) = 0;
    // A soft shadow of a (rounded) rectangle: the shape filled with the colour, blurred by radius.
    virtual void drawShadow(const Rect& shape, double cornerRadius, const Color& c, double blurRadius) = 0;

    // What is drawn until the matching end is composited as one picture at
    // `opacity` (a layer's alpha over its whole subtree); `area` bounds it, in
    // current coordinates. The default only multiplies the opacity.
    virtual void beginTransparencyGroup(const Rect& area, double opacity)
    {
        (void)area;
        save();
        multiplyOpacity(opacity);
    }
    virtual void endTransparencyGroup() { restore(); }
};

class GraphicsBackend {
public:
    virtual ~GraphicsBackend() = default;
    // A painter drawing into `target`, which must outlive it; painting is done when it is destroyed.
    virtual std::unique_ptr<Painter> beginPainting(Image& target) = 0;
    // The size text takes when wrapped to maxWidth (0 = no wrapping).
    virtual Size measureText(const std::string& text, const Font& font, double maxWidth, int numberOfLines) = 0;
    virtual ImagePtr decodeImage(const void* bytes, std::size_t length, double scale) = 0;
};

// Installed once, before any drawing, by the window host (or a test).
void setGraphicsBackend(GraphicsBackend* backend);
GraphicsBackend* graphicsBackend();

} // namespace ui
