/*
 * Draws numbered test pictures from arithmetic alone, so the same size and index always give the
 * same pixels. A checker can ask for the expected bar colour at a column and measure how far a
 * decoded pixel is from it.
 */
#include "desktop/TestPattern.h"

#include <algorithm>
#include <cstdlib>

namespace vell::testing {
namespace {
// Saturated and mid-tone colours that survive 4:2:0 chroma well apart.
constexpr std::uint32_t kColors[TestPattern::kBars] = {
    0xFFFFFFFF, 0xFFE0E000, 0xFF00C0C0, 0xFF00C000, 0xFFC000C0, 0xFFC00000, 0xFF0000C0, 0xFF202020,
};
}

std::uint32_t TestPattern::barColor(int x, int width)
{
    // At width 80, column 25 gives 25 * 8 / 80 = 2, the third colour. The clamp keeps columns
    // outside the picture on the end bars.
    return kColors[std::clamp(x * kBars / std::max(1, width), 0, kBars - 1)];
}

std::vector<std::uint32_t> TestPattern::frame(int index) const
{
    std::vector<std::uint32_t> pixels(std::size_t(width_) * std::size_t(height_));
    int bottom = barsBottom(height_);
    for (int x = 0; x < width_; ++x)
        pixels[std::size_t(x)] = barColor(x, width_);
    for (int y = 1; y < bottom; ++y)
        std::copy_n(pixels.begin(), width_, pixels.begin() + std::ptrdiff_t(y) * width_);
    int block = std::max(2, (height_ - bottom) / 2);
    int travel = std::max(1, width_ - block);
    // At 640 × 480 the block is 60 wide, travel is 580 and each picture moves it 10 pixels, so it
    // restarts at the left after 58 pictures.
    int bx = (index * std::max(1, width_ / 60)) % travel;
    int by = bottom + (height_ - bottom - block) / 2;
    for (int y = bottom; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            bool inBlock = x >= bx && x < bx + block && y >= by && y < by + block;
            pixels[std::size_t(y) * width_ + x] = inBlock ? 0xFFF0F0F0 : 0xFF606060;
        }
    return pixels;
}

int colorDistance(std::uint32_t a, std::uint32_t b)
{
    int d = 0;
    // Shifts 0, 8 and 16 cover B, G and R; alpha is ignored.
    for (int shift = 0; shift <= 16; shift += 8)
        d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return d;
}

} // namespace vell::testing
