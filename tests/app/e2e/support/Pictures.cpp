/*
 * Makes test pictures in several formats and checks how they appear in a grabbed window. The H.264
 * and JPEG pictures both come from TestPattern, whose colours showsBars() later looks up as the
 * expected values. Fit maps picture coordinates to window coordinates and so links the two halves.
 */
#include "tests/app/e2e/support/Pictures.h"

#include "desktop/TestPattern.h"
#include "tests/app/e2e/support/E2ETest.h"

#include <algorithm>
#include <sstream>

namespace vell::e2e {

using vell::testing::TestPattern;

// Encoder and pattern are new for each call, and the key frame is requested before encoding, so
// the picture decodes without any earlier one.
vell::testing::EncodedPicture h264KeyPicture(int width, int height, int index)
{
    vell::testing::H264Encoder encoder(width, height, 60);
    TestPattern pattern(width, height);
    encoder.forceKeyFrame();
    return encoder.encode(pattern.frame(index).data());
}

std::vector<std::uint8_t> jpegPicture(int width, int height, int index)
{
    TestPattern pattern(width, height);
    return vell::testing::encodeJpeg(pattern.frame(index).data(), width, height, 90);
}

std::vector<std::uint8_t> solidBMP(int width, int height, std::uint32_t rgb)
{
    auto le32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(std::uint8_t(v >> (8 * i)));
    };
    auto le16 = [](std::vector<std::uint8_t>& out, std::uint16_t v) {
        out.push_back(std::uint8_t(v));
        out.push_back(std::uint8_t(v >> 8));
    };
    // BMP rows must be a multiple of four bytes long; at four bytes a pixel they are without
    // padding. A 2 × 2 picture has 16 bytes of pixels and makes a file of 54 + 16 = 70 bytes.
    std::uint32_t rowBytes = std::uint32_t(width) * 4;
    std::uint32_t imageBytes = rowBytes * std::uint32_t(height);
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    le32(out, 54 + imageBytes);  // file size
    le32(out, 0);                // reserved
    le32(out, 54);               // pixel data offset
    le32(out, 40);               // BITMAPINFOHEADER
    le32(out, std::uint32_t(width));
    le32(out, std::uint32_t(height));  // positive: bottom-up rows
    le16(out, 1);                      // planes
    le16(out, 32);                     // bits a pixel, BGRA
    le32(out, 0);                      // no compression
    le32(out, imageBytes);
    le32(out, 2835);  // 72 dpi
    le32(out, 2835);
    le32(out, 0);
    le32(out, 0);
    // The low byte goes first, so 0xFF8000 is written as 00 80 FF and then FF for the fourth byte.
    // With a single colour the bottom-up row order makes no difference.
    for (int i = 0; i < width * height; ++i) {
        out.push_back(std::uint8_t(rgb));
        out.push_back(std::uint8_t(rgb >> 8));
        out.push_back(std::uint8_t(rgb >> 16));
        out.push_back(0xff);
    }
    return out;
}

// The smaller ratio wins so that the whole picture fits, and the space left over is split evenly.
// 1920 × 1080 in 1024 × 768 gives min(0.533, 0.711) = 0.533, a shown height of 576, and offsets of
// 0 and 96.
Fit Fit::of(int picW, int picH, int winW, int winH)
{
    double scale = std::min(double(winW) / picW, double(winH) / picH);
    return {scale, (winW - picW * scale) / 2, (winH - picH * scale) / 2};
}

// Samples one point for each bar and, where bands are wide enough, three points in each band. It
// goes on after a mismatch so that `why` lists every point that differs; on success `why` is set
// to an empty string.
bool showsBars(const Snapshot& s, int picW, int picH, std::string* why)
{
    Fit fit = Fit::of(picW, picH, s.width, s.height);
    std::ostringstream out;
    bool good = true;
    int barWidth = picW / TestPattern::kBars;
    double midRow = TestPattern::barsBottom(picH) / 2.0;
    for (int bar = 0; bar < TestPattern::kBars; ++bar) {
        // The centre of the bar, half-way down the bar area, keeps the sample away from edges that
        // scaling blends.
        double px = bar * barWidth + barWidth / 2.0;
        std::uint32_t want = TestPattern::barColor(int(px), picW);
        int x = int(fit.x(px)), y = int(fit.y(midRow));
        std::uint32_t got = s.at(x, y);
        // Lossy coding and scaling shift colours a little, so each channel may be off by up to 48.
        if (distance(got, want) > 48) {
            good = false;
            out << "bar " << bar << " at (" << x << "," << y << "): " << std::hex << got << " not " << want << std::dec
                << "; ";
        }
    }
    // The bands that aspect fit leaves are black.
    if (fit.offsetY >= 8) {
        // Samples lie in the middle of the top and bottom bands: an offset of 96 in a window 768
        // high gives rows 48 and 719. Bands under 8 pixels are not checked.
        for (int x : {s.width / 4, s.width / 2, 3 * s.width / 4})
            for (int y : {int(fit.offsetY / 2), s.height - 1 - int(fit.offsetY / 2)})
                if (!isDark(s.at(x, y))) {
                    good = false;
                    out << "band at (" << x << "," << y << ") is " << std::hex << s.at(x, y) << std::dec << "; ";
                }
    }
    // The same check for bands at the left and right, which appear when the window is wider in
    // proportion than the picture.
    if (fit.offsetX >= 8) {
        for (int y : {s.height / 4, s.height / 2, 3 * s.height / 4})
            for (int x : {int(fit.offsetX / 2), s.width - 1 - int(fit.offsetX / 2)})
                if (!isDark(s.at(x, y))) {
                    good = false;
                    out << "band at (" << x << "," << y << ") is " << std::hex << s.at(x, y) << std::dec << "; ";
                }
    }
    if (why)
        *why = out.str();
    return good;
}

} // namespace vell::e2e
