#pragma once
// A desktop's mouse cursor as it travels in a "CursorPosChanged" event: an
// arrow drawn here, encoded as PNG (RGBA, stored deflate blocks, so no codec
// library is needed), with its hot spot at the arrow's tip.

#include <cstdint>
#include <vector>

namespace vell::testing {

struct CursorImage {
    int width = 0;
    int height = 0;
    int hotSpotX = 0;
    int hotSpotY = 0;
    std::vector<std::uint8_t> png;
};

// A white arrow with a black outline, 16 by 24 pixels, hot spot (1, 1).
CursorImage arrowCursor();

// PNG bytes of width × height RGBA pixels (straight alpha, rows top down).
std::vector<std::uint8_t> encodePNG(const std::vector<std::uint8_t>& rgba, int width, int height);

} // namespace vell::testing
