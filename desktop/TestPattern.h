#pragma once
// A moving test picture for streams: eight colour bars over the top three
// quarters (still, so that pixels can be checked after compression and
// scaling) and a bright block moving across a grey strip below them (so that
// successive pictures differ). Pixels are 0xAARRGGBB, opaque, rows packed.

#include <cstdint>
#include <vector>

namespace vell::testing {

class TestPattern {
public:
    TestPattern(int width, int height) : width_(width), height_(height) {}

    int width() const { return width_; }
    int height() const { return height_; }

    // Picture number `index` of the stream.
    std::vector<std::uint32_t> frame(int index) const;

    // The bar colour at column x (of a picture width wide).
    static std::uint32_t barColor(int x, int width);
    static constexpr int kBars = 8;
    // The bars end at this row of a picture `height` high.
    static int barsBottom(int height) { return height * 3 / 4; }

private:
    int width_, height_;
};

// Largest difference of the R, G and B components of two pixels.
int colorDistance(std::uint32_t a, std::uint32_t b);

} // namespace vell::testing
