/*
 * Builds the desktop's outgoing messages as byte vectors, from the inside out. Encoded pictures
 * become picture data, picture data gets a size and flag prefix, and any payload can then be put
 * behind a frame header. Byte order changes between layers: frame headers and slice lengths are
 * big-endian, the picture prefix little-endian. The functions keep no state.
 */
#include "desktop/DesktopWire.h"

namespace vell::testing {
namespace {

void putBE(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}

void putLE(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 0; shift <= 24; shift += 8)
        out.push_back(std::uint8_t(v >> shift));
}

void putStartCode(std::vector<std::uint8_t>& out)
{
    out.insert(out.end(), {0, 0, 0, 1});
}

} // namespace

// payload may be null when size is 0, as it is then not read. The size field has 32 bits, so size
// must fit in them.
std::vector<std::uint8_t> frameBytes(std::uint32_t type, std::uint32_t tag, const std::uint8_t* payload,
                                     std::size_t size)
{
    std::vector<std::uint8_t> out;
    out.reserve(16 + size);
    putBE(out, 1);
    putBE(out, type);
    putBE(out, tag);
    putBE(out, std::uint32_t(size));
    if (size)
        out.insert(out.end(), payload, payload + size);
    return out;
}

// The length counts bytes, not characters.
std::vector<std::uint8_t> textPayload(std::string_view text)
{
    std::vector<std::uint8_t> out;
    putBE(out, std::uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Each unit must have at least one byte, since its type is read from the first. Unit types other
// than parameter sets and slices are dropped.
std::vector<std::uint8_t> h264PictureData(const EncodedPicture& picture)
{
    std::vector<std::uint8_t> out;
    std::vector<const std::vector<std::uint8_t>*> slices;
    for (const auto& unit : picture.units) {
        int type = unit[0] & 0x1F;
        if (type == 7 || type == 8) {
            putStartCode(out);
            // The header byte goes out twice: here as the unit type, then again as the first byte
            // of the whole NAL unit.
            out.push_back(unit[0]);
            out.insert(out.end(), unit.begin(), unit.end());
        } else if (type == 1 || type == 5) {
            slices.push_back(&unit);
        }
    }
    // All slices share one start code and one type byte, taken from the first, and follow the
    // parameter sets whatever their order in the input. Slices of 5 and 3 bytes give 4 + 1 + (4 +
    // 5) + (4 + 3) = 21 bytes.
    if (!slices.empty()) {
        putStartCode(out);
        out.push_back(slices.front()->at(0));
        for (const auto* slice : slices) {
            putBE(out, std::uint32_t(slice->size()));
            out.insert(out.end(), slice->begin(), slice->end());
        }
    }
    return out;
}

std::vector<std::uint8_t> jpegPictureData(const std::vector<std::uint8_t>& jpeg)
{
    std::vector<std::uint8_t> out{0, 0, 0, 1, 0};
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    return out;
}

std::vector<std::uint8_t> picturePayload(const std::vector<std::uint8_t>& pictureData, std::uint32_t flag)
{
    std::vector<std::uint8_t> out;
    out.reserve(8 + pictureData.size());
    // Low byte first: 300 bytes of picture data start with 2C 01 00 00.
    putLE(out, std::uint32_t(pictureData.size()));
    putLE(out, flag);
    out.insert(out.end(), pictureData.begin(), pictureData.end());
    return out;
}

} // namespace vell::testing
