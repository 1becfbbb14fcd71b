/*
 * Draws small view trees through the Qt backend and checks single pixels of the result. Frames are
 * in points but images are read in pixels, so a position is multiplied by the scale: point 23.5 at
 * scale 2 is pixel 47. The sample positions lie just inside and just outside an edge, or where two
 * views overlap. Blended colours are compared with a tolerance of 2 for rounding.
 */
#include "platform/ui/qt/QtPainter.h"

#include "QtTestApp.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

using namespace ui;

namespace {

// Images store premultiplied colour, so the alpha is divided out here to let the tests compare
// with plain colours. x and y are pixels, not points.
RGBA at(const ImagePtr& img, int x, int y) { return unpremultiply(img->pixel(x, y)); }

class Render : public ::testing::Test {
protected:
    // The application and the graphics backend have to exist before anything is drawn. Later calls
    // return the same application.
    void SetUp() override { qtTestApp(); }
};

} // namespace

// The three views do not overlap, even after scaling, so each pixel read shows one effect alone.
TEST_F(Render, AlphaHiddenAndTransform)
{
    auto root = View::create({0, 0, 40, 20});
    root->setBackgroundColor(Color::white());
    auto red = View::create({0, 0, 10, 10});
    red->setBackgroundColor({1, 0, 0, 1});
    red->setAlpha(0.5);
    auto hidden = View::create({10, 0, 10, 10});
    hidden->setBackgroundColor({0, 0, 1, 1});
    hidden->setHidden(true);
    auto scaled = View::create({25, 5, 4, 4});  // scaled 2x about its centre: covers 23..31, 3..11
    scaled->setBackgroundColor({0, 1, 0, 1});
    scaled->setTransform(Transform::makeScale(2, 2));
    root->addSubview(red);
    root->addSubview(hidden);
    root->addSubview(scaled);

    auto img = root->snapshotImage(2);
    ASSERT_EQ(img->pixelWidth(), 80);
    ASSERT_EQ(img->pixelHeight(), 40);
    // Pixel (10, 10) is point (5, 5). Red stays full in both colours, while green is half of
    // white's 255, about 128.
    RGBA half = at(img, 10, 10);  // red at 50% over white
    EXPECT_EQ(half.r, 255);
    EXPECT_NEAR(half.g, 128, 2);
    EXPECT_EQ(at(img, 30, 10), (RGBA{255, 255, 255, 255}));  // hidden draws nothing
    EXPECT_EQ(at(img, 47, 7), (RGBA{0, 255, 0, 255}));       // inside the scaled square (23.5, 3.5)
    EXPECT_EQ(at(img, 44, 7), (RGBA{255, 255, 255, 255}));   // just left of it (22)
    // The square ends at point (31, 11), which is pixel (62, 22), so this is its last pixel.
    EXPECT_EQ(at(img, 61, 21), (RGBA{0, 255, 0, 255}));      // (30.5, 10.5)
}

TEST_F(Render, ShadowFallsOutsideTheLayerAndClipsStay)
{
    auto root = View::create({0, 0, 60, 60});
    root->setBackgroundColor(Color::white());
    auto card = View::create({20, 20, 20, 20});
    card->setBackgroundColor(Color::white());
    card->layer()->setShadowOpacity(1);
    card->layer()->setShadowRadius(2);
    // Moves the shadow from the card's 20..40 to 25..45, softened at the rim by the radius. Point
    // (42, 42) is then in the shadow but not under the card.
    card->layer()->setShadowOffset({5, 5});
    root->addSubview(card);
    auto img = root->snapshotImage(1);
    EXPECT_LT(at(img, 42, 42).r, 60);    // under the shadow, beside the card
    EXPECT_EQ(at(img, 30, 30).r, 255);   // the card covers its own shadow
    EXPECT_EQ(at(img, 10, 10).r, 255);   // far away: untouched

    // Clipping: a child that sticks out of a clipping parent is cut off.
    auto clip = View::create({0, 0, 10, 10});
    clip->setClipsToBounds(true);
    auto big = View::create({0, 0, 30, 30});
    big->setBackgroundColor(Color::black());
    clip->addSubview(big);
    root->addSubview(clip);
    // The earlier image is a finished picture, so a new one is needed to see the added views.
    img = root->snapshotImage(1);
    EXPECT_EQ(at(img, 5, 5).r, 0);
    // Inside the child's frame, 0..30, but outside the parent's, 0..10, so the white of the root
    // remains.
    EXPECT_EQ(at(img, 15, 15).r, 255);
}

TEST_F(Render, DecodesImagesThroughTheBackend)
{
    // 12 is the length of the text without its terminator. Data that cannot be decoded gives null.
    EXPECT_EQ(Image::imageWithData("not an image", 12), nullptr);
}

TEST_F(Render, LabelsDrawAndMeasureText)
{
    auto label = Label::create({0, 0, 100, 30});
    label->setBackgroundColor(Color::white());
    label->setText("Wait");
    label->setFont(Font::boldSystemFontOfSize(20));
    Size fits = label->sizeThatFits({100, 30});
    // The bounds are loose because text measures depend on the fonts installed.
    EXPECT_GT(fits.width, 20);
    EXPECT_GT(fits.height, 15);
    auto img = label->snapshotImage(1);
    // Counts clearly dark pixels instead of testing fixed positions, since the glyph shapes vary
    // with the font. The comparison adds 1 for each pixel whose red is below 100.
    int dark = 0;
    for (int y = 0; y < img->pixelHeight(); ++y)
        for (int x = 0; x < img->pixelWidth(); ++x)
            dark += at(img, x, y).r < 100;
    EXPECT_GT(dark, 20);
    label->setText(std::nullopt);
    // Without text the size is zero; no empty line is reserved.
    EXPECT_EQ(label->sizeThatFits({100, 30}), (Size{}));
}

TEST_F(Render, ImageContextDrawsAViewHierarchyScaledIntoARect)
{
    auto view = View::create({0, 0, 20, 10});
    view->setBackgroundColor({1, 0, 0, 1});
    auto half = View::create({10, 0, 10, 10});
    half->setBackgroundColor({0, 0, 1, 1});
    view->addSubview(half);
    ImageContext context({40, 20}, 1);
    // Doubling moves the border between red and blue from x 10 to x 20, which the pixels at 19 and
    // 21 enclose.
    view->drawViewHierarchyInRect(context.painter(), {0, 0, 40, 20});  // drawn twice as large
    auto img = context.image();
    ASSERT_EQ(img->pixelWidth(), 40);
    EXPECT_EQ(at(img, 5, 5), (RGBA{255, 0, 0, 255}));
    EXPECT_EQ(at(img, 19, 5), (RGBA{255, 0, 0, 255}));
    EXPECT_EQ(at(img, 21, 5), (RGBA{0, 0, 255, 255}));
    // A snapshot view shows the same picture.
    auto snap = view->snapshotViewAfterScreenUpdates(true);
    EXPECT_EQ(snap->frame().size, (Size{20, 10}));
    auto again = snap->snapshotImage(1);
    // This picture is at the original size, where blue covers x 10 to 20.
    EXPECT_EQ(at(again, 15, 5), (RGBA{0, 0, 255, 255}));
}

TEST_F(Render, AlphaAppliesToTheSubtreeAsOnePicture)
{
    auto root = View::create({0, 0, 40, 20});
    root->setBackgroundColor(Color::white());
    auto group = View::create({0, 0, 40, 20});
    // The children must be drawn together first and faded afterwards. Fading each by itself would
    // let red through at the overlap and give about (128, 64, 191), where the test expects (128,
    // 128, 255).
    group->setAlpha(0.5);
    auto red = View::create({0, 0, 30, 20});
    red->setBackgroundColor({1, 0, 0, 1});
    auto blue = View::create({10, 0, 30, 20});  // overlaps red from x 10 to 30
    blue->setBackgroundColor({0, 0, 1, 1});
    group->addSubview(red);
    group->addSubview(blue);
    root->addSubview(group);
    // Repeated at scale 2 because the group's picture has to follow the scale as well; the point
    // (20, 10) is then pixel (40, 20).
    for (double scale : {1.0, 2.0}) {
        auto img = root->snapshotImage(scale);
        int x = static_cast<int>(20 * scale), y = static_cast<int>(10 * scale);
        RGBA overlap = at(img, x, y);  // blue at half over white: no red shows through
        EXPECT_NEAR(overlap.r, 128, 2) << scale;
        EXPECT_NEAR(overlap.g, 128, 2) << scale;
        EXPECT_EQ(overlap.b, 255) << scale;
        // The point (5, 10) lies in red alone, left of where blue begins.
        RGBA left = at(img, static_cast<int>(5 * scale), y);
        EXPECT_EQ(left.r, 255) << scale;
        EXPECT_NEAR(left.b, 128, 2) << scale;
    }
}

TEST_F(Render, WindowPaintsAtTheDevicePixelRatio)
{
    // What the host does: a QPainter on a 2x device, in points.
    auto window = Window::create({0, 0, 40, 20});
    window->setBackgroundColor(Color::white());
    auto group = View::create({10, 0, 20, 10});
    group->setAlpha(0.5);
    auto blue = View::create({0, 0, 20, 10});
    blue->setBackgroundColor({0, 0, 1, 1});
    group->addSubview(blue);
    window->addSubview(group);
    QImage device(80, 40, QImage::Format_ARGB32_Premultiplied);
    device.setDevicePixelRatio(2);
    // Black appears nowhere in the views, so a spot the window failed to paint would stand out.
    device.fill(Qt::black);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&device);
        ui::qt::QtPainter painter(p);
        window->paint(painter);
    }
    auto px = [&](int x, int y) { return unpremultiply(device.pixel(x, y)); };
    // At 2x the group covers pixels 20 to 60 across and 0 to 20 down; the samples sit on both
    // sides of those edges.
    EXPECT_EQ(px(19, 5), (RGBA{255, 255, 255, 255}));   // left of the group (9.5 points)
    EXPECT_NEAR(px(21, 5).r, 128, 2);                   // the group at half, from 10.5 points
    EXPECT_EQ(px(21, 5).b, 255);
    EXPECT_NEAR(px(59, 19).r, 128, 2);                  // its last pixel (29.5, 9.5)
    EXPECT_EQ(px(61, 19), (RGBA{255, 255, 255, 255}));
    EXPECT_EQ(px(21, 21), (RGBA{255, 255, 255, 255}));  // below it
}
