/*
 * Implements the platform's painter and graphics backend on top of QPainter. Drawing goes through
 * p_, which normally points at the painter given at construction and, while an offscreen
 * transparency group is open, at that group's own painter. Ending the group puts p_ back and draws
 * the group's picture through it. The backend creates painters that write straight into an Image's
 * pixels, measures text with the same font conversion that drawing uses, and decodes image data
 * into premultiplied pixels.
 */
#include "platform/ui/qt/QtPainter.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainterPath>
#include <QScreen>
#include <QTextOption>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace ui::qt {

QColor toQColor(const Color& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }
QRectF toQRect(const Rect& r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }

// The QImage refers to the image's pixels without copying them, so the Image must outlive it. Rows
// are taken as tightly packed, four bytes a pixel.
QImage wrapImage(const Image& image)
{
    // An opaque image as RGB32, which Qt copies instead of blending.
    return QImage(reinterpret_cast<const uchar*>(image.pixels()), image.pixelWidth(), image.pixelHeight(),
                  image.pixelWidth() * 4,
                  image.isOpaque() ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
}

QFont toQFont(const Font& font, double dpi)
{
    // Qt turns points into pixels by dpi / 72, and the factor below cancels that: size 12 at 96
    // dpi becomes 9 points, which Qt draws 12 units high. An unknown dpi counts as 96, and the
    // floor of 1 keeps the size positive, as Qt requires.
    QFont f = font.family.empty() ? QGuiApplication::font() : QFont(QString::fromStdString(font.family));
    // Our sizes are in points of 1/72 inch only on a 72 dpi device: convert so one point is one unit.
    f.setPointSizeF(std::max(1.0, font.pointSize * 72.0 / (dpi > 0 ? dpi : 96.0)));
    f.setBold(font.bold);
    return f;
}

void QtPainter::concat(const Transform& t)
{
    // The final true combines t with the current transform instead of replacing it; t is applied
    // to points first.
    p_->setTransform(QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty), true);
}

// Intersecting means a nested clip can only narrow the one around it; restoring the painter state
// widens it again.
void QtPainter::clipToRect(const Rect& r) { p_->setClipRect(toQRect(r), Qt::IntersectClip); }

void QtPainter::fillRect(const Rect& r, const Color& c) { p_->fillRect(toQRect(r), toQColor(c)); }

void QtPainter::fillRoundedRect(const Rect& r, double radius, const Color& c)
{
    // Save and restore keep the pen, brush and render hint from leaking into later drawing.
    p_->save();
    p_->setRenderHint(QPainter::Antialiasing);
    p_->setPen(Qt::NoPen);
    p_->setBrush(toQColor(c));
    p_->drawRoundedRect(toQRect(r), radius, radius);
    p_->restore();
}

void QtPainter::strokeRoundedRect(const Rect& r, double radius, double lineWidth, const Color& c)
{
    p_->save();
    p_->setRenderHint(QPainter::Antialiasing);
    p_->setPen(QPen(toQColor(c), lineWidth));
    p_->setBrush(Qt::NoBrush);
    // The pen straddles the path, so the path is inset by half the line width to keep the stroke
    // inside r: a width of 2 insets by 1.
    p_->drawRoundedRect(toQRect(r).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2), radius, radius);
    p_->restore();
}

void QtPainter::fillEllipse(const Rect& r, const Color& c)
{
    p_->save();
    p_->setRenderHint(QPainter::Antialiasing);
    p_->setPen(Qt::NoPen);
    p_->setBrush(toQColor(c));
    p_->drawEllipse(toQRect(r));
    p_->restore();
}

void QtPainter::drawImage(const Image& image, const Rect& r)
{
    if (image.pixelWidth() == 0 || image.pixelHeight() == 0)
        return;
    // An image that lands on whole device pixels at its own size is copied
    // as it is: no scaling, no filtering.
    double dpr = p_->device() ? p_->device()->devicePixelRatio() : 1.0;
    // Maps user units to physical pixels, including the device pixel ratio.
    QTransform toDevice = p_->combinedTransform() * QTransform::fromScale(dpr, dpr);
    // Rotated, sheared or mirrored images cannot be copied straight across and take the filtered
    // path at the end.
    if (toDevice.type() <= QTransform::TxScale && toDevice.m11() > 0 && toDevice.m22() > 0) {
        QRectF d = toDevice.mapRect(toQRect(r));
        auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-3; };
        // A 100x50 pixel image drawn into a 50x25 rect at ratio 2 maps to 100x50 device pixels and
        // qualifies if its corner is on a whole pixel. The tolerance absorbs floating-point noise.
        if (std::abs(d.width() - image.pixelWidth()) < 1e-3 && std::abs(d.height() - image.pixelHeight()) < 1e-3 &&
            whole(d.x()) && whole(d.y())) {
            QImage pixels = wrapImage(image);
            pixels.setDevicePixelRatio(dpr);
            p_->save();
            p_->resetTransform();
            // With the transform reset, one unit is dpr device pixels, so a corner at device pixel
            // 30 with ratio 2 is drawn at 15.
            p_->drawImage(QPointF(std::round(d.x()) / dpr, std::round(d.y()) / dpr), pixels);
            p_->restore();
            return;
        }
    }
    p_->save();
    p_->setRenderHint(QPainter::SmoothPixmapTransform);
    p_->drawImage(toQRect(r), wrapImage(image));
    p_->restore();
}

void QtPainter::drawText(const std::string& text, const Rect& r, const Font& font, const Color& c,
                         TextAlignment alignment, int numberOfLines)
{
    if (text.empty())
        return;
    double dpi = p_->device() ? p_->device()->logicalDpiY() : 96.0;
    QFont f = toQFont(font, dpi);
    // Measured for the target device, so the elided width agrees with what is painted.
    QFontMetricsF metrics(f, p_->device());
    Qt::Alignment h = alignment == TextAlignment::Center  ? Qt::AlignHCenter
                      : alignment == TextAlignment::Right ? Qt::AlignRight
                                                          : Qt::AlignLeft;
    QString s = QString::fromStdString(text);
    QRectF box = toQRect(r);
    p_->save();
    p_->setFont(f);
    p_->setPen(toQColor(c));
    if (numberOfLines == 1) {
        s = metrics.elidedText(s, Qt::ElideRight, box.width());
        p_->drawText(box, int(h | Qt::AlignVCenter) | Qt::TextSingleLine, s);
    } else {
        // Zero or less means wrapping with no line limit.
        if (numberOfLines > 1) {
            double maxHeight = metrics.lineSpacing() * numberOfLines;
            // Shrinks the box about its middle, keeping the text vertically centred: three lines
            // of spacing 20 in a box 100 high give a box 60 high, starting 20 lower.
            if (box.height() > maxHeight)
                box = QRectF(box.x(), box.center().y() - maxHeight / 2, box.width(), maxHeight);
            p_->setClipRect(box, Qt::IntersectClip);
        }
        p_->drawText(box, int(h | Qt::AlignVCenter) | Qt::TextWordWrap, s);
    }
    p_->restore();
}

namespace {

// Three box blurs approximate a Gaussian; runs over premultiplied pixels.
void boxBlur(QImage& img, int radius)
{
    if (radius < 1)
        return;
    int w = img.width(), h = img.height();
    std::vector<quint32> tmp(static_cast<std::size_t>(w) * h);
    // Pixels are 32 bits wide, so QImage adds no padding to its rows and w serves as the line
    // stride.
    auto* px = reinterpret_cast<quint32*>(img.bits());
    // Blurs count lines of len pixels. The two strides let the same code run along rows (1, w) or
    // down columns (w, 1).
    auto pass = [&](const quint32* src, quint32* dst, int len, int stride, int count, int lineStride) {
        for (int line = 0; line < count; ++line) {
            const quint32* s = src + line * lineStride;
            quint32* d = dst + line * lineStride;
            int sum[4] = {0, 0, 0, 0};
            int win = 2 * radius + 1;
            for (int i = -radius; i <= radius; ++i) {
                // Positions beyond an end repeat the end pixel, so the window holds 2 * radius + 1
                // samples everywhere.
                int k = std::clamp(i, 0, len - 1);
                quint32 v = s[k * stride];
                for (int ch = 0; ch < 4; ++ch)
                    sum[ch] += (v >> (ch * 8)) & 0xff;
            }
            for (int i = 0; i < len; ++i) {
                quint32 out = 0;
                // One divisor for the four channels keeps colour from exceeding alpha, as
                // premultiplied pixels require.
                for (int ch = 0; ch < 4; ++ch)
                    out |= static_cast<quint32>(sum[ch] / win) << (ch * 8);
                d[i * stride] = out;
                // Slides the window by one pixel instead of summing again, so the cost per pixel
                // does not grow with the radius. With radius 1 at i = 3, pixel 5 enters and pixel
                // 2 leaves, turning 2..4 into 3..5.
                quint32 add = s[std::min(i + radius + 1, len - 1) * stride];
                quint32 sub = s[std::max(i - radius, 0) * stride];
                for (int ch = 0; ch < 4; ++ch)
                    sum[ch] += static_cast<int>((add >> (ch * 8)) & 0xff) - static_cast<int>((sub >> (ch * 8)) & 0xff);
            }
        }
    };
    // Rows go into tmp and columns come back into px, so a pass does not read pixels it has
    // already blurred, and the result ends up in img.
    for (int n = 0; n < 3; ++n) {
        pass(px, tmp.data(), w, 1, h, w);
        pass(tmp.data(), px, h, w, w, 1);
    }
}

} // namespace

// Paints the shape into an image with a margin around it, blurs that image and draws it back at
// the shape's place.
void QtPainter::drawShadow(const Rect& shape, double cornerRadius, const Color& c, double blurRadius)
{
    if (shape.isEmpty() || c.alpha <= 0)
        return;
    if (blurRadius <= 0) {
        if (cornerRadius > 0)
            fillRoundedRect(shape, cornerRadius, c);
        else
            fillRect(shape, c);
        return;
    }
    // Blur at device resolution so the shadow is as sharp as the rest.
    double scale = std::max(1.0, std::sqrt(std::abs(p_->transform().determinant())));
    // The margin gives the blur room to spread. Blur 4 at scale 2 gives 12 pixels a side, so a
    // shape 100 wide needs an image 200 + 24 = 224 wide.
    int pad = static_cast<int>(std::ceil(blurRadius * scale * 1.5));
    int w = static_cast<int>(std::ceil(shape.width() * scale)) + 2 * pad;
    int h = static_cast<int>(std::ceil(shape.height() * scale)) + 2 * pad;
    // Above 16 million pixels the shadow is left out. The product is taken in long long because it
    // could overflow an int.
    if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > 16'000'000)
        return;
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The scope ends q before the blur works on the pixels directly.
        QPainter q(&img);
        q.setRenderHint(QPainter::Antialiasing);
        q.setPen(Qt::NoPen);
        q.setBrush(toQColor(c));
        QRectF inner(pad, pad, shape.width() * scale, shape.height() * scale);
        if (cornerRadius > 0)
            q.drawRoundedRect(inner, cornerRadius * scale, cornerRadius * scale);
        else
            q.drawRect(inner);
    }
    // The platform's shadow radius is close to a Gaussian's standard deviation; three boxes of
    // radius r give a deviation of about r.
    boxBlur(img, static_cast<int>(std::lround(blurRadius * scale / 1.7)));
    p_->save();
    p_->setRenderHint(QPainter::SmoothPixmapTransform);
    // Converts the margin back to user units: 12 pixels at scale 2 put the image 6 units left of
    // and above the shape.
    p_->drawImage(QRectF(shape.origin.x - pad / scale, shape.origin.y - pad / scale, w / scale, h / scale), img);
    p_->restore();
}

// A subtree drawn into a picture of its own, in device pixels, then
// composited at the group's opacity.
struct QtPainter::Group {
    // What p_ pointed to before the group began; endTransparencyGroup puts it back.
    QPainter* outer;
    QImage image;
    // Declared after image so that it is destroyed first, while the image it paints on still
    // exists.
    QPainter painter;
    QRect deviceRect;
    double opacity;
};

QtPainter::QtPainter(QPainter& painter) : p_(&painter) {}

// Ending a group draws into the painter outside it, so that painter must still be usable here if
// groups are open.
QtPainter::~QtPainter()
{
    while (!groups_.empty())
        endTransparencyGroup();
}

void QtPainter::beginTransparencyGroup(const Rect& area, double opacity)
{
    QPaintDevice* device = p_->device();
    QTransform toDevice = p_->deviceTransform();
    // Rounds outwards, so partly covered edge pixels belong to the group: 10.4 to 20.2 becomes 10
    // to 21.
    QRect deviceRect = toDevice.mapRect(toQRect(area)).toAlignedRect();
    if (device)
        deviceRect &= QRect(0, 0, static_cast<int>(device->width() * device->devicePixelRatioF()),
                            static_cast<int>(device->height() * device->devicePixelRatioF()));
    if (deviceRect.isEmpty() || static_cast<long long>(deviceRect.width()) * deviceRect.height() > 32'000'000) {
        Painter::beginTransparencyGroup(area, opacity);  // nothing to see, or too big: plain opacity
        // A null entry marks a group left to the base class, so the matching end call pops it and
        // takes the same route.
        groups_.push_back(nullptr);
        return;
    }
    auto g = std::make_unique<Group>();
    g->outer = p_;
    g->deviceRect = deviceRect;
    g->opacity = opacity;
    g->image = QImage(deviceRect.size(), QImage::Format_ARGB32_Premultiplied);
    g->image.fill(Qt::transparent);
    g->painter.begin(&g->image);
    g->painter.setRenderHints(p_->renderHints());
    // Same mapping as outside, shifted so that deviceRect's top left becomes pixel (0, 0). The
    // outer clip and opacity are not copied; they take effect when the finished picture is drawn.
    g->painter.setTransform(toDevice * QTransform::fromTranslate(-deviceRect.x(), -deviceRect.y()));
    // Points into the heap-allocated Group, so moving the unique_ptr into groups_ leaves it valid.
    p_ = &g->painter;
    groups_.push_back(std::move(g));
}

void QtPainter::endTransparencyGroup()
{
    if (groups_.empty())
        return;
    std::unique_ptr<Group> g = std::move(groups_.back());
    groups_.pop_back();
    if (!g) {
        Painter::endTransparencyGroup();
        return;
    }
    g->painter.end();
    p_ = g->outer;
    // Draw in device pixels: undo the device's own scaling (the pixel ratio), not just the world's.
    p_->save();
    // deviceTransform is the world transform followed by the device's own part; removing the world
    // leaves that part. Setting its inverse as the world makes one unit one device pixel: at ratio
    // 2 the world becomes a scale of 0.5.
    QTransform deviceOnly = p_->worldTransform().inverted() * p_->deviceTransform();
    p_->setWorldTransform(deviceOnly.inverted());
    // Applied once to the finished picture, so overlapping shapes within the group do not show
    // through one another.
    p_->setOpacity(p_->opacity() * g->opacity);
    p_->drawImage(QPointF(g->deviceRect.topLeft()), g->image);
    p_->restore();
}

namespace {

class QtImagePainter : public QtPainter {
public:
    // The base is constructed before painter_, which works because it only stores the address. The
    // target's pixels are written in place, so the target must outlive this painter.
    explicit QtImagePainter(Image& target)
        : QtPainter(painter_), image_(reinterpret_cast<uchar*>(target.mutablePixels()), target.pixelWidth(),
                                     target.pixelHeight(), target.pixelWidth() * 4, QImage::Format_ARGB32_Premultiplied)
    {
        // One unit is one pixel here; fonts are sized for that.
        image_.setDotsPerMeterX(2835);
        image_.setDotsPerMeterY(2835);
        painter_.begin(&image_);
    }
    // image_ is declared after painter_ and so destroyed before it; painting has to end while
    // image_ still exists.
    ~QtImagePainter() override { painter_.end(); }

private:
    QPainter painter_;
    QImage image_;
};

class QtBackend : public GraphicsBackend {
public:
    std::unique_ptr<Painter> beginPainting(Image& target) override { return std::make_unique<QtImagePainter>(target); }

    Size measureText(const std::string& text, const Font& font, double maxWidth, int numberOfLines) override
    {
        // Qt fonts need a running QGuiApplication; without one the size is zero.
        if (text.empty() || !qGuiApp)
            return {};
        QFont f = toQFont(font, 72.0);
        QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
        // The density QtImagePainter uses: 2835 dots per metre * 0.0254 is about 72 dpi, where one
        // point is one pixel.
        probe.setDotsPerMeterX(2835);
        probe.setDotsPerMeterY(2835);
        QFontMetricsF m(f, &probe);
        QString s = QString::fromStdString(text);
        // Without a width to wrap at, text is measured as a single line, whatever numberOfLines
        // says.
        if (numberOfLines == 1 || maxWidth <= 0) {
            QRectF r = m.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::TextSingleLine, s);
            double w = r.width();
            if (maxWidth > 0)
                w = std::min(w, maxWidth);
            // Rounded up so a fraction of a unit does not cause eliding: 41.2 becomes 42.
            return {std::ceil(w), std::ceil(m.height())};
        }
        QRectF r = m.boundingRect(QRectF(0, 0, maxWidth, 1e6), Qt::TextWordWrap, s);
        double h = r.height();
        // The same height limit as in drawText: three wrapped lines of spacing 20 with a limit of
        // two give 40.
        if (numberOfLines > 1)
            h = std::min(h, m.lineSpacing() * numberOfLines);
        return {std::ceil(r.width()), std::ceil(h)};
    }

    ImagePtr decodeImage(const void* bytes, std::size_t length, double scale) override
    {
        QImage img;
        // The length is passed on as an int, so larger data is refused before the cast. Data Qt
        // cannot decode also gives null.
        if (length > static_cast<std::size_t>(INT32_MAX) ||
            !img.loadFromData(static_cast<const uchar*>(bytes), static_cast<int>(length)))
            return nullptr;
        img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        std::vector<std::uint32_t> px(static_cast<std::size_t>(img.width()) * img.height());
        // Copied row by row, because QImage defines where its rows start while px is tightly
        // packed.
        for (int y = 0; y < img.height(); ++y)
            std::memcpy(px.data() + static_cast<std::size_t>(y) * img.width(), img.constScanLine(y),
                        static_cast<std::size_t>(img.width()) * 4);
        return Image::create(img.width(), img.height(), scale, std::move(px));
    }
};

} // namespace

void installGraphicsBackend()
{
    // Static, because only its address is registered; a repeated call registers the same object.
    static QtBackend backend;
    setGraphicsBackend(&backend);
}

} // namespace ui::qt
