#pragma once
// ui::Painter over a QPainter, and the Qt graphics backend (painting into
// ui::Image, text measuring, image decoding). Text needs a QGuiApplication.

#include "platform/ui/Painter.h"

#include <QImage>
#include <QPainter>

#include <memory>
#include <vector>

namespace ui::qt {

class QtPainter : public Painter {
public:
    // Draws with `painter`, which must outlive this object.
    explicit QtPainter(QPainter& painter);
    ~QtPainter() override;

    void save() override { p_->save(); }
    void restore() override { p_->restore(); }
    void translate(double dx, double dy) override { p_->translate(dx, dy); }
    void scale(double sx, double sy) override { p_->scale(sx, sy); }
    void concat(const Transform& t) override;
    void clipToRect(const Rect& r) override;
    void multiplyOpacity(double opacity) override { p_->setOpacity(p_->opacity() * opacity); }

    void fillRect(const Rect& r, const Color& c) override;
    void fillRoundedRect(const Rect& r, double radius, const Color& c) override;
    void strokeRoundedRect(const Rect& r, double radius, double lineWidth, const Color& c) override;
    void fillEllipse(const Rect& r, const Color& c) override;
    void drawImage(const Image& image, const Rect& r) override;
    void drawText(const std::string& text, const Rect& r, const Font& font, const Color& c, TextAlignment alignment,
                  int numberOfLines) override;
    void drawShadow(const Rect& shape, double cornerRadius, const Color& c, double blurRadius) override;
    void beginTransparencyGroup(const Rect& area, double opacity) override;
    void endTransparencyGroup() override;

private:
    struct Group;
    QPainter* p_;  // the outer painter, or the current group's
    std::vector<std::unique_ptr<Group>> groups_;
};

// Installs the Qt graphics backend (idempotent).
void installGraphicsBackend();

// Conversions.
QColor toQColor(const Color& c);
QRectF toQRect(const Rect& r);
// A QImage sharing the image's pixels (valid while the image lives).
QImage wrapImage(const Image& image);
QFont toQFont(const Font& font, double dpi);

} // namespace ui::qt
