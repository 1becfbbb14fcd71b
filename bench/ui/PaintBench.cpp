// Painting the display screen's tree (root, scroll view, display layer with a
// 1920x1080 picture drawn aspect-fit, cursor) into a 2x backing image, against
// the bare QPainter call that draws the same picture into the same image.
// The ratio is the view tree's overhead per frame.

#include "platform/ui/ImageContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"
#include "platform/ui/qt/QtPainter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

constexpr int kW = 1024, kH = 768, kScale = 2;

ui::ImagePtr picture()
{
    static ui::ImagePtr img = [] {
        std::vector<std::uint32_t> px(1920u * 1080u);
        for (std::size_t i = 0; i < px.size(); ++i)
            px[i] = 0xff000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
        return ui::Image::create(1920, 1080, 1, std::move(px));
    }();
    return img;
}

void BM_BareQPainter(benchmark::State& state)
{
    QImage target(kW * kScale, kH * kScale, QImage::Format_ARGB32_Premultiplied);
    QImage source = ui::qt::wrapImage(*picture());
    for (auto _ : state) {
        QPainter p(&target);
        p.scale(kScale, kScale);
        p.fillRect(QRectF(0, 0, kW, kH), Qt::black);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 42, 1024, 576), source);  // aspect fit of 16:9 in 4:3
        p.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

class PictureLayer : public ui::Layer {
public:
    void drawInContext(ui::Painter& p) override
    {
        ui::Rect b = bounds();
        p.fillRect(b, ui::Color::black());
        p.drawImage(*picture(), {0, 42, 1024, 576});
    }
};

void BM_ViewTree(benchmark::State& state)
{
    auto window = ui::Window::create({0, 0, kW, kH});
    auto root = ui::View::create({0, 0, kW, kH});
    root->setBackgroundColor(ui::Color::black());
    auto scroll = ui::ScrollView::create({0, 0, kW, kH});
    auto display = ui::View::create({0, 0, kW, kH});
    auto layer = std::make_shared<PictureLayer>();
    layer->setFrame(display->bounds());
    display->layer()->addSublayer(layer);
    auto cursor = ui::ImageView::create(ui::Image::createBlank(32, 32, 1));
    cursor->setFrame({500, 300, 32, 32});
    window->addSubview(root);
    root->addSubview(scroll);
    scroll->addSubview(display);
    root->addSubview(cursor);
    QImage target(kW * kScale, kH * kScale, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter p(&target);
        p.scale(kScale, kScale);
        p.fillRect(QRectF(0, 0, kW, kH), Qt::black);
        ui::qt::QtPainter painter(p);
        window->paint(painter);
        p.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

BENCHMARK(BM_BareQPainter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewTree)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ui::qt::installGraphicsBackend();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
