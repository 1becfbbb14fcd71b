#pragma once
// Pictures as a desktop sends them, and how they must look in the window.

#include "desktop/PictureEncoder.h"
#include "tests/app/e2e/support/X11.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vell::e2e {

// The first (key) picture of an H.264 stream of the test pattern.
vell::testing::EncodedPicture h264KeyPicture(int width, int height, int index = 0);
// A JPEG of the test pattern.
std::vector<std::uint8_t> jpegPicture(int width, int height, int index = 0);

// A BMP file of width × height pixels of one colour (0xRRGGBB), which any
// image decoder reads.
std::vector<std::uint8_t> solidBMP(int width, int height, std::uint32_t rgb);

// Where a point of a picture of picW × picH lands when the picture is shown
// aspect fit in a window of winW × winH.
struct Fit {
    double scale, offsetX, offsetY;
    static Fit of(int picW, int picH, int winW, int winH);
    double x(double px) const { return offsetX + px * scale; }
    double y(double py) const { return offsetY + py * scale; }
};

// True when the window shows the test pattern's colour bars aspect fit, with
// dark bands beside them; `why` says which sample point differs.
bool showsBars(const Snapshot& s, int picW, int picH, std::string* why = nullptr);

} // namespace vell::e2e
