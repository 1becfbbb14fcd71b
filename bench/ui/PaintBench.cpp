// Painting the display screen's tree (root, scroll view, display view with a
// layer showing a picture made for its pixels, cursor) into a 1280 × 800
// window image, against the bare QPainter blit of the same picture into the
// same image: the view tree's cost per frame. Also the smooth scale the paint
// did before pictures were made for the covered pixels (1920 × 1080 into
// 1280 × 720), for comparison. Median of paired runs, CPU time per paint.

#include "platform/ui/ImageView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"
#include "platform/ui/qt/QtPainter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

constexpr int kW = 1280, kH = 800;
constexpr int kPaints = 200;
constexpr int kPairs = 11;

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// An opaque picture, as the display layer makes them.
class OpaquePicture : public ui::Image {
public:
    OpaquePicture(int w, int h) : ui::Image(w, h, 1, pixels(w, h)) { setOpaque(true); }

private:
    static std::vector<std::uint32_t> pixels(int w, int h)
    {
        std::vector<std::uint32_t> px(std::size_t(w) * h);
        for (std::size_t i = 0; i < px.size(); ++i)
            px[i] = 0xff000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
        return px;
    }
};

const OpaquePicture& fitted()
{
    static OpaquePicture p(1280, 720);
    return p;
}

const OpaquePicture& desktopSized()
{
    static OpaquePicture p(1920, 1080);
    return p;
}

// The display layer's drawing: black bands, then the picture at its place.
class PictureLayer : public ui::Layer {
public:
    explicit PictureLayer(const ui::Image& image) : image_(image) {}
    void drawInContext(ui::Painter& p) override
    {
        p.fillRect({0, 0, kW, 40}, ui::Color::black());
        p.fillRect({0, 760, kW, 40}, ui::Color::black());
        p.drawImage(image_, {0, 40, 1280, 720});
    }

private:
    const ui::Image& image_;
};

double perPaintMs(const std::function<void()>& paint)
{
    double start = cpuMs();
    for (int i = 0; i < kPaints; ++i)
        paint();
    return (cpuMs() - start) / kPaints;
}

struct Tree {
    ui::WindowPtr window = ui::Window::create({0, 0, kW, kH});

    explicit Tree(const ui::Image& image)
    {
        auto root = ui::View::create({0, 0, kW, kH});
        root->setBackgroundColor(ui::Color::black());
        auto scroll = ui::ScrollView::create({0, 0, kW, kH});
        auto display = ui::View::create({0, 0, kW, kH});
        auto layer = std::make_shared<PictureLayer>(image);
        layer->setFrame(display->bounds());
        display->layer()->addSublayer(layer);
        auto cursor = ui::ImageView::create(ui::Image::createBlank(32, 32, 1));
        cursor->setFrame({500, 300, 32, 32});
        window->addSubview(root);
        root->addSubview(scroll);
        scroll->addSubview(display);
        root->addSubview(cursor);
    }

    void paintInto(QImage& target)
    {
        QPainter p(&target);
        p.fillRect(QRectF(0, 0, kW, kH), Qt::black);  // as the window host does
        ui::qt::QtPainter painter(p);
        window->paint(painter);
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* what, const std::vector<double>& v, const char* goal = "")
{
    std::printf("  %-40s median %7.3f  range %7.3f .. %7.3f  %s\n", what, median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), goal);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ui::qt::installGraphicsBackend();
    QImage target(kW, kH, QImage::Format_RGB32);  // a window's backing store
    QImage source = ui::qt::wrapImage(fitted());
    Tree tree(fitted());
    Tree smooth(desktopSized());

    std::vector<double> bare, viewTree, ratio, scaled;
    for (int pair = 0; pair < kPairs; ++pair) {
        double b = perPaintMs([&] {
            QPainter p(&target);
            p.fillRect(QRectF(0, 0, kW, kH), Qt::black);
            p.drawImage(QPointF(0, 40), source);
        });
        double t = perPaintMs([&] { tree.paintInto(target); });
        bare.push_back(b);
        viewTree.push_back(t);
        ratio.push_back(t / b);
        scaled.push_back(perPaintMs([&] { smooth.paintInto(target); }));
    }
    std::printf("paint of a 1280x800 window, CPU ms per paint (%d paired runs of %d paints)\n", kPairs, kPaints);
    report("bare QPainter blit", bare);
    report("view tree, picture made for its pixels", viewTree, "goal <= 0.5");
    report("view tree / bare", ratio);
    report("view tree, 1920x1080 scaled smoothly", scaled);
    return 0;
}
