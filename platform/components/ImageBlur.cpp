#include "platform/components/ImageBlur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace components {
namespace {

// Sums are scaled by round(2^20 / d): for d up to kMaxBox the largest product
// (255 * d * recip) stays below 2^32, and a uniform area keeps its value.
constexpr int kShift = 20;
constexpr int kMaxBox = 4095;

std::uint32_t reciprocal(int box) { return std::uint32_t((double(1 << kShift) / box) + 0.5); }

inline std::uint8_t scaled(std::uint32_t sum, std::uint32_t recip)
{
    return std::uint8_t((sum * recip + (1u << (kShift - 1))) >> kShift);
}

// One box blur of a row of `width` RGBA pixels, edges extended.
void boxRow(const std::uint8_t* in, std::uint8_t* out, int width, int box, std::uint32_t recip)
{
    const int r = box / 2;
    const int last = width - 1;
    std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int i = -r; i <= r; ++i) {
        const std::uint8_t* p = in + 4 * std::clamp(i, 0, last);
        s0 += p[0]; s1 += p[1]; s2 += p[2]; s3 += p[3];
    }
    for (int x = 0; x < width; ++x) {
        std::uint8_t* o = out + 4 * x;
        o[0] = scaled(s0, recip); o[1] = scaled(s1, recip);
        o[2] = scaled(s2, recip); o[3] = scaled(s3, recip);
        const std::uint8_t* add = in + 4 * std::min(x + r + 1, last);
        const std::uint8_t* sub = in + 4 * std::max(x - r, 0);
        s0 += add[0] - sub[0]; s1 += add[1] - sub[1];
        s2 += add[2] - sub[2]; s3 += add[3] - sub[3];
    }
}

// One box blur down the columns from `in` to `out` (distinct buffers). Rows
// are walked top down with one running sum per byte, so memory is read in
// order and the inner loops vectorise.
void boxColumns(const std::uint8_t* in, std::size_t inStride, std::uint8_t* out, std::size_t outStride,
                int width, int height, int box, std::uint32_t recip, std::vector<std::uint32_t>& sums)
{
    const int r = box / 2;
    const int last = height - 1;
    const std::size_t n = std::size_t(width) * 4;
    sums.assign(n, 0);
    std::uint32_t* s = sums.data();
    for (int i = -r; i <= r; ++i) {
        const std::uint8_t* row = in + inStride * std::size_t(std::clamp(i, 0, last));
        for (std::size_t k = 0; k < n; ++k) s[k] += row[k];
    }
    for (int y = 0; y < height; ++y) {
        std::uint8_t* o = out + outStride * std::size_t(y);
        for (std::size_t k = 0; k < n; ++k) o[k] = scaled(s[k], recip);
        const std::uint8_t* add = in + inStride * std::size_t(std::min(y + r + 1, last));
        const std::uint8_t* sub = in + inStride * std::size_t(std::max(y - r, 0));
        for (std::size_t k = 0; k < n; ++k) s[k] += std::uint32_t(add[k]) - std::uint32_t(sub[k]);
    }
}

// Saturation (the usual luminance-preserving matrix) and a source-over tint,
// in 16.16 fixed point on premultiplied values.
void colourPass(const std::uint8_t* in, std::size_t inStride, std::uint8_t* out, std::size_t outStride,
                int width, int height, const BlurParameters& p)
{
    const double s = p.saturation;
    const double rgb[9] = {
        0.2126 + 0.7874 * s, 0.7152 - 0.7152 * s, 0.0722 - 0.0722 * s,
        0.2126 - 0.2126 * s, 0.7152 + 0.2848 * s, 0.0722 - 0.0722 * s,
        0.2126 - 0.2126 * s, 0.7152 - 0.7152 * s, 0.0722 + 0.9278 * s,
    };
    // The same matrix with red and blue swapped on both sides for BGRA.
    const double bgr[9] = {rgb[8], rgb[7], rgb[6], rgb[5], rgb[4], rgb[3], rgb[2], rgb[1], rgb[0]};
    const double* m = p.order == ChannelOrder::RGBA ? rgb : bgr;
    int mi[9];
    for (int i = 0; i < 9; ++i) mi[i] = int(std::lround(m[i] * 65536.0));
    const double ta = std::clamp(p.tint.alpha, 0.0, 1.0);
    const int keep = int(std::lround((1.0 - ta) * 65536.0));
    const double first = p.order == ChannelOrder::RGBA ? p.tint.red : p.tint.blue;
    const double third = p.order == ChannelOrder::RGBA ? p.tint.blue : p.tint.red;
    const int tint[4] = {
        int(std::lround(std::clamp(first, 0.0, 1.0) * ta * 255.0 * 65536.0)),
        int(std::lround(std::clamp(p.tint.green, 0.0, 1.0) * ta * 255.0 * 65536.0)),
        int(std::lround(std::clamp(third, 0.0, 1.0) * ta * 255.0 * 65536.0)),
        int(std::lround(ta * 255.0 * 65536.0)),
    };
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* i = in + inStride * std::size_t(y);
        std::uint8_t* o = out + outStride * std::size_t(y);
        for (int x = 0; x < width; ++x, i += 4, o += 4) {
            const int r = i[0], g = i[1], b = i[2], a = i[3];
            const int ch[3] = {
                std::clamp((mi[0] * r + mi[1] * g + mi[2] * b + 32768) >> 16, 0, a),
                std::clamp((mi[3] * r + mi[4] * g + mi[5] * b + 32768) >> 16, 0, a),
                std::clamp((mi[6] * r + mi[7] * g + mi[8] * b + 32768) >> 16, 0, a),
            };
            const int outA = (tint[3] + keep * a + 32768) >> 16;
            for (int c = 0; c < 3; ++c)
                o[c] = std::uint8_t(std::min((tint[c] + keep * ch[c] + 32768) >> 16, outA));
            o[3] = std::uint8_t(std::min(outA, 255));
        }
    }
}

// Three box blurs along rows, then three down the columns, in place.
void boxBlur3(std::uint8_t* pixels, int width, int height, std::size_t stride, int box)
{
    const std::uint32_t recip = reciprocal(box);
    const std::size_t rowBytes = std::size_t(width) * 4;
    std::vector<std::uint8_t> a(rowBytes), b(rowBytes);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = pixels + stride * std::size_t(y);
        std::memcpy(a.data(), row, rowBytes);
        boxRow(a.data(), b.data(), width, box, recip);
        boxRow(b.data(), a.data(), width, box, recip);
        boxRow(a.data(), row, width, box, recip);
    }
    std::vector<std::uint8_t> tmp(rowBytes * std::size_t(height));
    std::vector<std::uint32_t> sums;
    boxColumns(pixels, stride, tmp.data(), rowBytes, width, height, box, recip, sums);
    boxColumns(tmp.data(), rowBytes, pixels, stride, width, height, box, recip, sums);
    boxColumns(pixels, stride, tmp.data(), rowBytes, width, height, box, recip, sums);
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels + stride * std::size_t(y), tmp.data() + rowBytes * std::size_t(y), rowBytes);
}

// Mean of each factor-by-factor block (blocks at the right and bottom edges
// may be smaller).
Bitmap downsample(const std::uint8_t* pixels, int width, int height, std::size_t stride, int factor)
{
    Bitmap small((width + factor - 1) / factor, (height + factor - 1) / factor);
    const std::size_t n = std::size_t(width) * 4;
    std::vector<std::uint16_t> columns(n);  // at most 16 rows of 255: fits
    for (int sy = 0; sy < small.height; ++sy) {
        const int y0 = sy * factor, y1 = std::min(y0 + factor, height);
        std::fill(columns.begin(), columns.end(), std::uint16_t(0));
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* row = pixels + stride * std::size_t(y);
            for (std::size_t k = 0; k < n; ++k) columns[k] = std::uint16_t(columns[k] + row[k]);
        }
        std::uint8_t* out = small.row(sy);
        for (int sx = 0; sx < small.width; ++sx) {
            const int x0 = sx * factor, x1 = std::min(x0 + factor, width);
            std::uint32_t sum[4] = {0, 0, 0, 0};
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < 4; ++c) sum[c] += columns[std::size_t(x) * 4 + c];
            const std::uint32_t count = std::uint32_t((x1 - x0) * (y1 - y0));
            for (int c = 0; c < 4; ++c) out[4 * sx + c] = std::uint8_t((sum[c] + count / 2) / count);
        }
    }
    return small;
}

// Bilinear enlargement of `small` back over the full-size buffer: each small
// row is widened once, then output rows blend two widened rows. Weights are
// sixteenths (exact for factors up to 8), so the blend fits 16-bit lanes.
void upsample(const Bitmap& small, std::uint8_t* pixels, int width, int height, std::size_t stride, int factor)
{
    struct Tap { int i0, i1; std::uint16_t w1; };  // weight of i1, 0..16
    auto taps = [factor](int n, int smallN) {
        std::vector<Tap> t(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            double u = (i + 0.5) / factor - 0.5;
            u = std::clamp(u, 0.0, double(smallN - 1));
            const int i0 = int(u);
            const int i1 = std::min(i0 + 1, smallN - 1);
            t[std::size_t(i)] = {i0, i1, std::uint16_t(std::lround((u - i0) * 16.0))};
        }
        return t;
    };
    const std::vector<Tap> xs = taps(width, small.width), ys = taps(height, small.height);
    const std::size_t n = std::size_t(width) * 4;
    // Widened rows hold values times 16.
    std::vector<std::uint16_t> wide0(n), wide1(n);
    int have0 = -1, have1 = -1;
    auto widen = [&](int sy, std::vector<std::uint16_t>& out) {
        const std::uint8_t* row = small.row(sy);
        for (int x = 0; x < width; ++x) {
            const Tap& t = xs[std::size_t(x)];
            for (int c = 0; c < 4; ++c)
                out[std::size_t(x) * 4 + c] = std::uint16_t(row[4 * t.i0 + c] * (16 - t.w1) + row[4 * t.i1 + c] * t.w1);
        }
    };
    for (int y = 0; y < height; ++y) {
        const Tap& t = ys[std::size_t(y)];
        if (have0 != t.i0) {
            if (have1 == t.i0) { std::swap(wide0, wide1); std::swap(have0, have1); }
            else { widen(t.i0, wide0); have0 = t.i0; }
        }
        if (have1 != t.i1) { widen(t.i1, wide1); have1 = t.i1; }
        std::uint8_t* out = pixels + stride * std::size_t(y);
        const std::uint16_t w1 = t.w1, w0 = std::uint16_t(16 - t.w1);
        const std::uint16_t* a = wide0.data();
        const std::uint16_t* b = wide1.data();
        for (std::size_t k = 0; k < n; ++k)
            out[k] = std::uint8_t(std::uint16_t(std::uint16_t(a[k] * w0) + std::uint16_t(b[k] * w1) + 128) >> 8);
    }
}

} // namespace

int boxSizeForRadius(double radius)
{
    if (!(radius > 0)) return 1;
    const double d = std::floor(radius * 3.0 * std::sqrt(2.0 * std::numbers::pi) / 4.0 + 0.5);
    int box = d >= kMaxBox ? kMaxBox : int(d);
    if (box % 2 == 0) box += 1;
    return std::max(box, 1);
}

void blurPixels(std::uint8_t* pixels, int width, int height, std::size_t stride, const BlurParameters& p)
{
    if (!pixels || width <= 0 || height <= 0) return;
    const bool colour = p.saturation != 1.0 || p.tint.alpha > 0;
    const int box = boxSizeForRadius(p.radius);
    if (box <= 1) {
        if (colour) colourPass(pixels, stride, pixels, stride, width, height, p);
        return;
    }
    // A wide Gaussian keeps nothing finer than a few pixels, so it is computed
    // on a picture reduced by `factor` (while the reduced radius stays at
    // least 8) and enlarged again; the reduction and the enlargement take their
    // own small share of the variance.
    const double sigma = p.radius;
    int factor = 1;
    while (factor < 16 && sigma / (2 * factor) >= 8.0) factor *= 2;
    if (factor == 1) {
        boxBlur3(pixels, width, height, stride, box);
        if (colour) colourPass(pixels, stride, pixels, stride, width, height, p);
        return;
    }
    const double f2 = double(factor) * factor;
    const double reduced = std::sqrt(std::max(sigma * sigma - (f2 - 1) / 12.0 - f2 / 6.0, 1.0)) / factor;
    Bitmap small = downsample(pixels, width, height, stride, factor);
    const std::size_t smallStride = std::size_t(small.width) * 4;
    boxBlur3(small.pixels.data(), small.width, small.height, smallStride, boxSizeForRadius(reduced));
    // Saturation and tint are per-pixel and (up to clamping) linear, so they
    // commute with the enlargement and run on the small picture.
    if (colour) colourPass(small.pixels.data(), smallStride, small.pixels.data(), smallStride, small.width, small.height, p);
    upsample(small, pixels, width, height, stride, factor);
}

Bitmap blurImage(const Bitmap& source, const BlurParameters& parameters)
{
    Bitmap out = source;
    blurPixels(out.pixels.data(), out.width, out.height, std::size_t(out.width) * 4, parameters);
    return out;
}

} // namespace components
