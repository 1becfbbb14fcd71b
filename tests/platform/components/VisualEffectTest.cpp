#include "platform/components/ImageEffects.h"

#include "platform/ui/VisualEffectView.h"
#include "platform/ui/Window.h"
#include "platform/ui/qt/QtPainter.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include "tests/platform/ui/qt/QtTestApp.h"

namespace {

ui::RGBA at(const ui::ImagePtr& img, int x, int y) { return ui::unpremultiply(img->pixel(x, y)); }

TEST(VisualEffect, DarkBlurOfWhatLiesBeneathFollowsItsChanges)
{
    qtTestApp();
    components::installVisualEffectBlur();
    auto window = ui::Window::create({0, 0, 200, 100});
    auto left = ui::View::create({0, 0, 100, 100});
    left->setBackgroundColor({1, 0, 0, 1});
    auto right = ui::View::create({100, 0, 100, 100});
    right->setBackgroundColor({0, 0, 1, 1});
    window->addSubview(left);
    window->addSubview(right);
    auto effect = ui::VisualEffectView::create(ui::BlurEffect::effectWithStyle(ui::BlurEffectStyle::Dark), {50, 0, 100, 100});
    window->addSubview(effect);

    auto shot = window->snapshotImage(1);
    // Outside the effect the colours are untouched.
    EXPECT_EQ(at(shot, 10, 50), (ui::RGBA{255, 0, 0, 255}));
    // Inside, red and blue run into each other across the middle, darkened.
    const ui::RGBA middle = at(shot, 100, 50);
    EXPECT_GT(middle.r, 20);
    EXPECT_GT(middle.b, 20);
    EXPECT_LT(middle.r, 200);
    const ui::RGBA inRed = at(shot, 60, 50);
    EXPECT_GT(inRed.r, inRed.b);
    EXPECT_LT(inRed.r, 255 * 0.5);

    // What lies beneath changes: the blur shows it at the next repaint.
    left->setBackgroundColor({0, 1, 0, 1});
    shot = window->snapshotImage(1);
    const ui::RGBA nowGreen = at(shot, 60, 50);
    EXPECT_GT(nowGreen.g, nowGreen.r);
}

TEST(VisualEffect, BlurredImageKeepsSizeAndScale)
{
    std::vector<std::uint32_t> px(8 * 4, 0xFFFF0000u);  // opaque red
    px[0] = 0xFF0000FFu;
    auto img = ui::Image::create(8, 4, 2.0, px);
    auto out = components::blurredImage(*img, {1.0, {}, 1.0});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelWidth(), 8);
    EXPECT_EQ(out->pixelHeight(), 4);
    EXPECT_EQ(out->scale(), 2.0);
    EXPECT_EQ(at(out, 7, 3), (ui::RGBA{255, 0, 0, 255}));
    EXPECT_GT(at(out, 0, 0).r, 0);  // blue corner mixed with red around it
}

} // namespace
