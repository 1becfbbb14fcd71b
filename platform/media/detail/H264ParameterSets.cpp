/*
 * Reads the ids, the profile and the picture size out of H.264 parameter sets, and packs whole
 * sets into the avcC record that decoders take as configuration. Both parsers check the unit's
 * header, strip the emulation-prevention bytes and then read fields strictly in bitstream order,
 * since each field's position depends on those before it. Fields of no interest are therefore
 * still read. Bad input gives nullopt, never a partly filled result.
 */
#include "platform/media/detail/H264ParameterSets.h"

namespace media::detail {
namespace {

// Exp-Golomb bit reader over an RBSP (emulation-prevention bytes removed).
// Any read past the end marks the reader failed; callers check ok() once.
class BitReader {
public:
    explicit BitReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    bool ok() const { return ok_; }

    std::uint32_t bit()
    {
        // A failed read gives 0 and doesn't advance. ok_ is never set back, so one check after
        // many reads covers them all.
        if (pos_ >= bytes_.size() * 8) {
            ok_ = false;
            return 0;
        }
        std::uint32_t b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    std::uint32_t bits(int n)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    }
    // Counts zeros up to the first 1, then reads as many bits again: 00101 has two zeros, so the
    // value is 3 + binary 01 = 4. More than 31 zeros fails the reader, which keeps the shift and
    // the sum within 32 bits.
    std::uint32_t ue()
    {
        int zeros = 0;
        while (ok_ && bit() == 0)
            if (++zeros > 31) {
                ok_ = false;
                return 0;
            }
        if (!ok_)
            return 0;
        return ((1u << zeros) - 1) + bits(zeros);
    }
    // Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2; 0 stays 0.
    std::int32_t se()
    {
        std::uint32_t k = ue();
        return (k & 1) ? std::int32_t((k + 1) / 2) : -std::int32_t(k / 2);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// The unit's payload after its header byte, without emulation-prevention bytes.
std::vector<std::uint8_t> unescape(const std::uint8_t* nal, std::size_t size)
{
    std::vector<std::uint8_t> out;
    out.reserve(size);
    int zeros = 0;
    for (std::size_t i = 1; i < size; ++i) {
        // Within a unit 00 00 03 stands for 00 00, so 00 00 03 01 becomes 00 00 01. The count
        // restarts after a dropped byte: another 3 is dropped only after two new zeros.
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        out.push_back(nal[i]);
    }
    return out;
}

bool validHeader(const std::uint8_t* nal, std::size_t size, int type)
{
    return nal && size >= 2 && (nal[0] & 0x80) == 0 && (nal[0] & 0x1F) == type;
}

// The values aren't kept, but the list has to be walked: its deltas vary in length, and once next
// becomes 0 no further deltas are present.
void skipScalingList(BitReader& r, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size && r.ok(); ++j) {
        if (next != 0)
            next = (last + r.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

// Profiles whose SPS carries the chroma format, bit depth and scaling fields. A wrong answer here
// would misalign every later read.
bool highProfile(int p)
{
    switch (p) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<SequenceParameterSet> parseSPS(const std::uint8_t* nal, std::size_t size)
{
    // Four bytes cover the header, profile, constraint flags and level.
    if (!validHeader(nal, size, 7) || size < 4)
        return std::nullopt;
    BitReader r(unescape(nal, size));
    SequenceParameterSet sps;
    sps.profile = int(r.bits(8));
    r.bits(16);  // constraint flags, level
    std::uint32_t id = r.ue();
    if (id > 31)
        return std::nullopt;
    sps.id = int(id);
    // 4:2:0 is what the standard implies when the profile has no chroma field.
    std::uint32_t chroma = 1;
    bool separatePlanes = false;
    if (highProfile(sps.profile)) {
        chroma = r.ue();
        if (chroma > 3)
            return std::nullopt;
        if (chroma == 3)
            separatePlanes = r.bit();
        if (r.ue() > 6 || r.ue() > 6)  // bit depths minus 8
            return std::nullopt;
        r.bit();
        if (r.bit())
            for (int i = 0; i < (chroma != 3 ? 8 : 12) && r.ok(); ++i)
                if (r.bit())
                    skipScalingList(r, i < 6 ? 16 : 64);
    }
    if (r.ue() > 12)  // log2_max_frame_num_minus4
        return std::nullopt;
    // Each order-count type is followed by different fields; an unknown type can't be skipped, so
    // it is refused.
    std::uint32_t pocType = r.ue();
    if (pocType == 0) {
        if (r.ue() > 12)
            return std::nullopt;
    } else if (pocType == 1) {
        r.bit();
        r.se();
        r.se();
        std::uint32_t cycle = r.ue();
        if (cycle > 255)
            return std::nullopt;
        for (std::uint32_t i = 0; i < cycle && r.ok(); ++i)
            r.se();
    } else if (pocType != 2) {
        return std::nullopt;
    }
    if (r.ue() > 16)  // max_num_ref_frames
        return std::nullopt;
    r.bit();
    std::uint32_t widthMbs = r.ue() + 1;
    std::uint32_t heightMapUnits = r.ue() + 1;
    bool frameMbsOnly = r.bit();
    if (!frameMbsOnly)
        r.bit();
    r.bit();
    std::uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (r.bit()) {
        cropLeft = r.ue();
        cropRight = r.ue();
        cropTop = r.ue();
        cropBottom = r.ue();
    }
    // The one check for all reads above. The limits also bound the size before cropping to 16384
    // wide and 32768 high, which fits an int.
    if (!r.ok() || widthMbs > 1024 || heightMapUnits > 1024)
        return std::nullopt;
    std::uint32_t chromaType = separatePlanes ? 0 : chroma;
    // Crop offsets count chroma samples, not pixels: 4:2:0 halves both directions and 4:2:2 only
    // the width. Without frameMbsOnly, vertical units double again, as does the height of a map
    // unit.
    std::uint32_t cropX = chromaType == 0 ? 1 : (chromaType == 3 ? 1 : 2);
    std::uint32_t cropY = (frameMbsOnly ? 1 : 2) * (chromaType == 1 ? 2 : 1);
    // For 1920 × 1080 in 4:2:0 frames: 120 × 16 = 1920 wide, and 68 × 16 = 1088 less a bottom crop
    // of 4 units of 2 lines = 1080 high.
    std::int64_t width = std::int64_t(widthMbs) * 16 - std::int64_t(cropX) * (cropLeft + cropRight);
    std::int64_t height =
        std::int64_t(heightMapUnits) * 16 * (frameMbsOnly ? 1 : 2) - std::int64_t(cropY) * (cropTop + cropBottom);
    if (width <= 0 || height <= 0)
        return std::nullopt;
    sps.width = int(width);
    sps.height = int(height);
    return sps;
}

std::optional<PictureParameterSet> parsePPS(const std::uint8_t* nal, std::size_t size)
{
    if (!validHeader(nal, size, 8))
        return std::nullopt;
    BitReader r(unescape(nal, size));
    PictureParameterSet pps;
    std::uint32_t id = r.ue();
    std::uint32_t spsId = r.ue();
    r.bit();  // entropy_coding_mode_flag: makes sure the unit holds more than the two ids
    if (!r.ok() || id > 255 || spsId > 31)
        return std::nullopt;
    pps.id = int(id);
    pps.spsId = int(spsId);
    return pps;
}

// Needs at least one SPS, as its first entry supplies profile, compatibility and level;
// configure() checks this before calling. With lengthSize 4 and one SPS, the fifth and sixth bytes
// are 0xFF and 0xE1.
std::vector<std::uint8_t> makeAVCDecoderConfiguration(const std::vector<std::vector<std::uint8_t>>& sps,
                                                       const std::vector<std::vector<std::uint8_t>>& pps,
                                                       int lengthSize)
{
    // configurationVersion 1 | profile | compatibility | level | 111111 lengthSizeMinusOne
    // | 111 numOfSPS(5 bits) | { u16 length, bytes }... | numOfPPS | { u16 length, bytes }...
    std::vector<std::uint8_t> out{1, sps[0][1], sps[0][2], sps[0][3], std::uint8_t(0xFC | (lengthSize - 1)),
                                  std::uint8_t(0xE0 | sps.size())};
    // Lengths are big-endian: a unit of 300 bytes is preceded by 01 2C. Units go in as they are,
    // with their header and emulation-prevention bytes.
    auto put = [&](const std::vector<std::uint8_t>& unit) {
        out.push_back(std::uint8_t(unit.size() >> 8));
        out.push_back(std::uint8_t(unit.size()));
        out.insert(out.end(), unit.begin(), unit.end());
    };
    for (const auto& s : sps)
        put(s);
    out.push_back(std::uint8_t(pps.size()));
    for (const auto& p : pps)
        put(p);
    return out;
}

} // namespace media::detail
