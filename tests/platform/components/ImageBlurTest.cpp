/*
 * Checks the picture blur by its visible results: the width of the ramp it makes, saturation,
 * tint, row padding and degenerate sizes. Pictures of known colour are built by a helper, passed
 * through the blur with one parameter varied and read back pixel by pixel. The Gaussian's width is
 * measured by blurring a black-to-white step and taking the standard deviation of its slope. A
 * radius of 0 isolates the colour steps from the blur itself.
 */
#include "platform/components/ImageBlur.h"

#include <gtest/gtest.h>

#include <cmath>

using components::Bitmap;
using components::BlurParameters;
using components::TintColor;

namespace {

// The four bytes go in exactly as given. Colours are premultiplied, so a caller passing an alpha
// below 255 must keep the other three at or below it.
Bitmap filled(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
{
    Bitmap bm(w, h);
    for (std::size_t i = 0; i < bm.pixels.size(); i += 4) {
        bm.pixels[i] = r; bm.pixels[i + 1] = g; bm.pixels[i + 2] = b; bm.pixels[i + 3] = a;
    }
    return bm;
}

const std::uint8_t* px(const Bitmap& b, int x, int y) { return b.row(y) + 4 * x; }

// Width (standard deviation, in pixels) of the blur seen across a step from
// black to white: the step's blurred profile is the kernel's integral.
double spreadAcrossStep(double radius, int size)
{
    Bitmap bm = filled(size, 8, 0, 0, 0, 255);
    // All 8 rows are alike, so blurring down the columns changes nothing and only the horizontal
    // spread is measured.
    for (int y = 0; y < bm.height; ++y)
        std::fill(bm.row(y) + 4 * (size / 2), bm.row(y) + 4 * size, std::uint8_t(255));
    const Bitmap out = components::blurImage(bm, {radius, {}, 1.0});
    double sum = 0, sum2 = 0;
    for (int x = 0; x + 1 < size; ++x) {
        const double dv = double(px(out, x + 1, 4)[0]) - px(out, x, 4)[0];
        // Distance of the gap between columns x and x + 1 from the step. For size 601 the step
        // lies between columns 299 and 300, so x = 299 gives 299.5 - 299.5 = 0.
        const double d = x + 0.5 - (size / 2 - 0.5);
        sum += dv;
        sum2 += dv * d * d;
    }
    // Dividing by the summed differences makes the result independent of the step's height.
    return std::sqrt(sum2 / sum);
}

} // namespace

TEST(ImageBlur, UniformPictureStaysUniformAtEveryRadius)
{
    for (double radius : {0.0, 1.0, 3.0, 12.0, 40.0, 300.0, 1e9}) {
        SCOPED_TRACE(radius);
        // Exact equality shows that the borders mix in no darkness and that rounding does not
        // drift, even when the radius dwarfs the 97 by 61 picture.
        const Bitmap in = filled(97, 61, 200, 100, 50, 255);
        const Bitmap out = components::blurImage(in, {radius, {}, 1.0});
        EXPECT_EQ(out.pixels, in.pixels);
    }
}

TEST(ImageBlur, ApproximatesAGaussianOfTheRadius)
{
    // Both the full-size path and the reduced one keep the Gaussian's width.
    for (double radius : {4.0, 10.0, 40.0}) {
        SCOPED_TRACE(radius);
        const double spread = spreadAcrossStep(radius, 601);
        EXPECT_NEAR(spread, radius, 0.5 + radius * 0.05);  // odd box sizes step the width
    }
    EXPECT_EQ(components::boxSizeForRadius(0), 1);
    // An odd box has a middle pixel, so averaging over it does not shift the picture.
    EXPECT_EQ(components::boxSizeForRadius(40) % 2, 1);
}

TEST(ImageBlur, SaturationFactor)
{
    const Bitmap in = filled(8, 8, 200, 100, 50, 255);
    const Bitmap grey = components::blurImage(in, {0, {}, 0.0});
    const std::uint8_t* g = px(grey, 3, 3);
    EXPECT_EQ(g[0], g[1]);
    EXPECT_EQ(g[1], g[2]);
    // Factor 0 leaves only luminance: 42.52 + 71.52 + 3.61 = 117.65, allowed one level of
    // rounding.
    EXPECT_NEAR(g[0], 0.2126 * 200 + 0.7152 * 100 + 0.0722 * 50, 1.0);

    const Bitmap vivid = components::blurImage(in, {0, {}, 1.8});
    const std::uint8_t* v = px(vivid, 3, 3);
    // A factor above 1 drives channels away from that grey of about 118: red rises, blue falls,
    // alpha stays.
    EXPECT_GT(v[0], 200);
    EXPECT_LT(v[2], 50);
    EXPECT_EQ(v[3], 255);
    // The same colour stored blue first comes out the same, mirrored.
    const Bitmap bgraIn = filled(8, 8, 50, 100, 200, 255);
    const Bitmap bgra = components::blurImage(bgraIn, {0, TintColor{0.2, 0.1, 0.9, 0.3}, 1.8, components::ChannelOrder::BGRA});
    const Bitmap rgba = components::blurImage(in, {0, TintColor{0.2, 0.1, 0.9, 0.3}, 1.8});
    EXPECT_EQ(px(bgra, 1, 1)[0], px(rgba, 1, 1)[2]);
    EXPECT_EQ(px(bgra, 1, 1)[1], px(rgba, 1, 1)[1]);
    EXPECT_EQ(px(bgra, 1, 1)[2], px(rgba, 1, 1)[0]);

    // Premultiplied: a colour never exceeds its alpha.
    const Bitmap half = filled(4, 4, 120, 10, 10, 128);
    // Tripling the saturation would lift red from 120 past the alpha of 128, so the limit here is
    // the alpha and not 255.
    const Bitmap strong = components::blurImage(half, {0, {}, 3.0});
    const std::uint8_t* h = px(strong, 1, 1);
    EXPECT_LE(h[0], 128);
    EXPECT_EQ(h[3], 128);
}

TEST(ImageBlur, TintIsLaidOverThePicture)
{
    const BlurParameters overlay{0, TintColor::white(0.3, 0.73), 1.0};
    struct Case { std::uint8_t value, alpha; double expectColour, expectAlpha; };
    // The tint adds 0.3 * 0.73 * 255, about 56, and lets 0.27 of the picture through. White
    // therefore gives 56 + 69 = 125, and a transparent picture ends with the tint's own alpha,
    // about 186.
    for (const Case c : {Case{0, 255, 0.3 * 0.73 * 255, 255},
                         Case{255, 255, 0.3 * 0.73 * 255 + 0.27 * 255, 255},
                         Case{0, 0, 0.3 * 0.73 * 255, 0.73 * 255}}) {
        const Bitmap out = components::blurImage(filled(5, 5, c.value, c.value, c.value, c.alpha), overlay);
        const std::uint8_t* p = px(out, 2, 2);
        EXPECT_NEAR(p[0], c.expectColour, 1.0);
        EXPECT_NEAR(p[2], c.expectColour, 1.0);
        EXPECT_NEAR(p[3], c.expectAlpha, 1.0);
    }
}

TEST(ImageBlur, BlurMixesNeighboursAndRespectsStride)
{
    // Left half black, right half white: the blur makes a ramp across the edge,
    // wider with a larger radius, and leaves the padding of each row alone.
    const int w = 64, h = 16;
    // 64 pixels take 256 bytes, and 12 bytes of padding make the stride 268.
    const std::size_t stride = w * 4 + 12;
    for (double radius : {2.0, 20.0}) {
        std::vector<std::uint8_t> buf(stride * h, 0xAB);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                std::fill_n(&buf[stride * y + 4 * x], 4, std::uint8_t(x < w / 2 ? 0 : 255));
        components::blurPixels(buf.data(), w, h, stride, {radius, {}, 1.0});
        const auto at = [&](int x) { return int(buf[stride * 5 + 4 * x]); };
        EXPECT_LT(at(0), 30);
        EXPECT_GT(at(w - 1), 225);
        EXPECT_NEAR(at(w / 2), 128, 40);
        EXPECT_GT(at(w / 2 - 1), 0);
        // Twelve pixels from the edge is beyond the reach of radius 2, so the value stays exactly
        // 0, while radius 20 must still bring some white there.
        if (radius > 10) EXPECT_GT(at(w / 2 - 12), 5);
        else EXPECT_EQ(at(w / 2 - 12), 0);
        for (int y = 0; y < h; ++y) EXPECT_EQ(buf[stride * y + w * 4], 0xAB);
    }
}

TEST(ImageBlur, TinyAndEmptyPictures)
{
    // Radius 40 exceeds at least one side of each picture, so the averaging window overhangs both
    // borders at once.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{3, 200}}) {
        Bitmap out = components::blurImage(filled(w, h, 10, 20, 30, 255), {40, {}, 1.0});
        EXPECT_EQ(px(out, w - 1, h - 1)[1], 20);
    }
    // With no rows or columns a null buffer is acceptable and must not be read.
    components::blurPixels(nullptr, 0, 0, 0, {40, {}, 1.0});
}
