/*
 * Draws a mouse cursor and turns it into PNG bytes in memory. The drawing code paints an arrow
 * from text rows into an RGBA buffer and hands it to the encoder. The encoder puts a filter byte
 * before each row, wraps the result in a zlib stream and writes it out as PNG chunks, each closed
 * by a checksum. No state is shared between calls except a lookup table for that checksum.
 */
#include "desktop/CursorImage.h"

#include <array>
#include <cstring>
#include <string>

namespace vell::testing {

namespace {

// Passing an earlier result as crc continues the checksum over more data. The inversions on entry
// and exit cancel between calls, so n = 0 returns crc unchanged.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // One step per bit, lowest bit first, which is why the polynomial is in its reflected
            // form and the shifts go right.
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}

// The length field counts the body alone, while the CRC covers the type and the body. type must
// have at least four characters.
void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& body)
{
    put32(out, std::uint32_t(body.size()));
    // An index rather than a pointer, because the inserts below may move the vector's storage.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    put32(out, crc32(out.data() + start, out.size() - start));
}

} // namespace

// rgba must hold at least width * height * 4 bytes; the size is not checked here.
std::vector<std::uint8_t> encodePNG(const std::vector<std::uint8_t>& rgba, int width, int height)
{
    std::vector<std::uint8_t> raw;  // each row: filter type 0, then the pixels
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + std::ptrdiff_t(y) * width * 4,
                   rgba.begin() + std::ptrdiff_t(y + 1) * width * 4);
    }
    std::vector<std::uint8_t> z = {0x78, 0x01};  // zlib header, no compression
    // Adler-32 of the uncompressed bytes, filter bytes included. a starts at 1, and both sums stay
    // below 65521, so each fits in 16 bits.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block's length has 16 bits, hence the 65535 limit. The at == 0 test lets empty
    // input still produce one final block.
    for (std::size_t at = 0; at < raw.size() || at == 0;) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        // Bit 0 marks the final block and the zero type bits mean stored. The length and its
        // complement follow, low byte first: the arrow's 24 rows of 65 bytes give n = 1560,
        // written as 01 18 06 E7 F9.
        z.push_back(last ? 1 : 0);
        z.push_back(std::uint8_t(n));
        z.push_back(std::uint8_t(n >> 8));
        z.push_back(std::uint8_t(~n));
        z.push_back(std::uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + n));
        at += n;
        if (last)
            break;
    }
    // The shift binds tighter than the or, so b fills the upper half. This checksum is big-endian,
    // unlike the block lengths.
    put32(z, b << 16 | a);

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put32(header, std::uint32_t(width));
    put32(header, std::uint32_t(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no filter, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    return png;
}

CursorImage arrowCursor()
{
    // '#' outline, '.' fill, ' ' clear.
    static const char* const rows[] = {
        "#               ", "##              ", "#.#             ", "#..#            ", "#...#           ",
        "#....#          ", "#.....#         ", "#......#        ", "#.......#       ", "#........#      ",
        "#.........#     ", "#..........#    ", "#...........#   ", "#.......#####   ", "#...#...#       ",
        "#..# #...#      ", "#.#  #...#      ", "##    #...#     ", "#     #...#     ", "       #...#    ",
        "       #...#    ", "        ###     ", "                ", "                ",
    };
    CursorImage c;
    c.width = 16;
    c.height = 24;
    c.hotSpotX = 1;
    c.hotSpotY = 1;
    // Everything starts as transparent black, so a blank needs no work and an outline pixel needs
    // only its alpha set.
    std::vector<std::uint8_t> rgba(std::size_t(c.width) * c.height * 4, 0);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const char p = rows[y][x];
            std::uint8_t* px = &rgba[(std::size_t(y) * c.width + x) * 4];
            if (p == '#')
                px[3] = 255;
            else if (p == '.')
                px[0] = px[1] = px[2] = px[3] = 255;
        }
    c.png = encodePNG(rgba, c.width, c.height);
    return c;
}

} // namespace vell::testing
