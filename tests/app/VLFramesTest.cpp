/*
 * Feeds hand-built byte payloads and text messages to the parsing helpers and compares the results
 * with tables worked out by hand. Small builders join byte runs, so the lengths and offsets a case
 * expects can be added up from its parts. Several limits are probed from both sides, with one
 * input that just fits and one that is a byte or a small step beyond. The sample test goes further
 * along the path: it wraps a payload in a media sample, then overwrites the source to show who
 * owns the bytes.
 */
#include "app/VLFrames.h"

#include "app/VLViewController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

// The left operand is taken by value and serves as the buffer to append to, so chains such as sps
// + pps + idr leave the named parts unchanged for the next case.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes filler(std::size_t n, std::uint8_t v = 0x55) { return Bytes(n, v); }

} // namespace

// A text payload is a big-endian 32-bit length followed by the UTF-8 bytes. In the wrapping case,
// 4 + 0xFFFFFFFF gives 3 in 32 bits, which would seem to fit the 12 bytes present. C3 28 lacks its
// continuation byte, C0 AF spells a slash in two bytes, and a length of 1 cuts E2 off from the
// bytes it needs.
TEST(VLFrames, TextPayloadLengthIsCheckedAgainstThePayload)
{
    struct Case {
        const char* what;
        Bytes payload;
        // No value means the payload is refused. That differs from an empty string, which is the
        // valid result for a length of 0.
        std::optional<std::string> text;
    } cases[] = {
        {"empty", {}, std::nullopt},
        {"three bytes", {0, 0, 0}, std::nullopt},
        {"exact", Bytes{0, 0, 0, 8} + Bytes{'s', 'c', 'r', 'e', 'e', 'n', 'O', 'n'}, "screenOn"},
        {"shorter length takes a prefix", Bytes{0, 0, 0, 5} + Bytes{'s', 'c', 'r', 'e', 'e', 'n', 'O', 'n'}, "scree"},
        {"zero length", {0, 0, 0, 0, 'x'}, ""},
        {"length past the end", Bytes{0, 0, 0, 9} + Bytes{'s', 'c', 'r', 'e', 'e', 'n', 'O', 'n'}, std::nullopt},
        {"length that would wrap", Bytes{0xFF, 0xFF, 0xFF, 0xFF} + filler(8, 'a'), std::nullopt},
        {"not UTF-8", {0, 0, 0, 2, 0xC3, 0x28}, std::nullopt},
        {"overlong form", {0, 0, 0, 2, 0xC0, 0xAF}, std::nullopt},
        {"cut sequence", {0, 0, 0, 1, 0xE2}, std::nullopt},
        {"UTF-8", {0, 0, 0, 3, 0xE2, 0x8C, 0x98}, "\xE2\x8C\x98"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VLFrames::readTextPayload(c.payload.data(), c.payload.size()), c.text) << c.what;
    EXPECT_EQ(VLFrames::readTextPayload(nullptr, 0), std::nullopt);
}

TEST(VLFrames, PicturePayloadSizeIsCheckedWithoutWrapping)
{
    // The picture header is little-endian, unlike the length of a text payload: 10 00 00 00 reads
    // as 16.
    const Bytes header{0x10, 0, 0, 0, 0x01, 0, 0, 0};  // S = 16, flag 1
    auto exact = header + filler(16);
    auto picture = VLFrames::readPicturePayload(exact.data(), exact.size());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size, 16u);
    EXPECT_EQ(picture->flag, 1u);
    // The result points into the caller's buffer, just behind the 8-byte header, so it can be used
    // only as long as that buffer lives.
    EXPECT_EQ(picture->data, exact.data() + 8);

    auto longer = header + filler(20);
    EXPECT_TRUE(VLFrames::readPicturePayload(longer.data(), longer.size()));
    // 8 + 15 = 23 bytes, one short of the 24 the header calls for. Surplus bytes, as in the
    // 28-byte payload above, are accepted.
    auto shorter = header + filler(15);
    EXPECT_FALSE(VLFrames::readPicturePayload(shorter.data(), shorter.size()));
    Bytes seven{0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(VLFrames::readPicturePayload(seven.data(), seven.size()));
    // 8 + S wraps to 0 in 32 bits; the payload holds 8 bytes.
    Bytes wrapping{0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_FALSE(VLFrames::readPicturePayload(wrapping.data(), wrapping.size()));
    // A size of 0 is valid as long as the 8 header bytes are there.
    Bytes empty{0, 0, 0, 0, 0, 0, 0, 0};
    auto none = VLFrames::readPicturePayload(empty.data(), empty.size());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->size, 0u);
}

namespace {

const Bytes kStart{0, 0, 0, 1};
// The result is 5 bytes longer than the body: 4 for the start code and 1 for the type.
Bytes unit(std::uint8_t type, const Bytes& body) { return kStart + Bytes{type} + body; }

} // namespace

// The unit type is the low five bits of the byte after the start code: 0x67 gives 7, 0x68 gives 8,
// 0x65 gives 5. A parameter set is passed only if the next start code is found in its window. The
// SPS may end at offset 99 but not at 100, and the PPS 29 bytes past the SPS end but not 30.
// Otherwise the scan stops there and reports that set's own type.
TEST(VLFrames, H264ScanFindsTheUnitsWithinTheirWindows)
{
    const Bytes sps = unit(0x67, filler(10, 0x67));  // 15 bytes: SPS end at 15
    const Bytes pps = unit(0x68, filler(4, 0x68));   // 9 bytes: PPS end at 24
    const Bytes idr = unit(0x65, filler(6, 0x65));
    const Bytes slice = unit(0x41, filler(6, 0x41));
    struct Case {
        const char* what;
        Bytes data;
        int type;
        std::int32_t spsEnd, ppsEnd;
        // Equals the last parameter set end that was found, or 0 if there was none.
        std::size_t sliceStart;
    } cases[] = {
        {"key frame", sps + pps + idr, 5, 15, 24, 24},
        {"slice alone", slice, 1, -1, -1, 0},
        {"IDR alone", idr, 5, -1, -1, 0},
        {"slice behind parameter sets", sps + pps + slice, 1, 15, 24, 24},
        {"SPS then IDR", sps + idr, 5, 15, -1, 15},
        {"SPS without end", sps, 7, -1, -1, 0},
        {"SPS of 95 bytes: end beyond the window", unit(0x67, filler(95, 0x67)) + pps + idr, 7, -1, -1, 0},
        {"SPS of 94 bytes: end at 99", unit(0x67, filler(94, 0x67)) + pps + idr, 5, 99, 108, 108},
        {"PPS of 25 bytes: end beyond the window", sps + unit(0x68, filler(25, 0x68)) + idr, 8, 15, -1, 15},
        {"PPS of 24 bytes: end at 29 past the SPS", sps + unit(0x68, filler(24, 0x68)) + idr, 5, 15, 44, 44},
        {"start code in the last 4 bytes is not read", unit(0x67, filler(3, 0x67)) + kStart, 7, -1, -1, 0},
        {"five bytes", {0, 0, 0, 1, 0x41}, 1, -1, -1, 0},
        {"four bytes", {0, 0, 0, 1}, -1, -1, -1, 0},
    };
    for (const auto& c : cases) {
        const auto layout = VLFrames::scanH264(c.data.data(), std::uint32_t(c.data.size()));
        EXPECT_EQ(layout.unitType, c.type) << c.what;
        EXPECT_EQ(layout.spsEnd, c.spsEnd) << c.what;
        EXPECT_EQ(layout.ppsEnd, c.ppsEnd) << c.what;
        EXPECT_EQ(layout.sliceStart, c.sliceStart) << c.what;
    }
}

TEST(VLFrames, SampleOwnsACopyAndLastsOneOverTheRate)
{
    media::CMVideoFormatDescriptionRef jpeg;
    ASSERT_EQ(media::CMVideoFormatDescriptionCreate(media::kCMVideoCodecType_JPEG, 1024, 768, nullptr, &jpeg),
              media::noErr);
    Bytes bytes = filler(32, 7);
    auto sample = VLFrames::makeSample(bytes.data(), bytes.size(), jpeg, 30);
    ASSERT_TRUE(sample);
    bytes.assign(32, 0);  // the payload goes back to the peer link; the sample keeps its own copy
    const auto& block = sample->dataBuffer();
    EXPECT_EQ(Bytes(block->data(), block->data() + block->dataLength()), filler(32, 7));
    // The braces make a list with the single element 32, meaning one sample of 32 bytes, not 32
    // entries.
    EXPECT_EQ(sample->sampleSizes(), std::vector<std::size_t>{32});
    EXPECT_EQ(sample->timing().at(0).duration, media::CMTimeMake(1'000'000, 30'000'000));
    EXPECT_EQ(sample->timing().at(0).presentationTimeStamp, media::kCMTimeZero);
    EXPECT_FALSE(sample->timing().at(0).decodeTimeStamp.valid);
    EXPECT_TRUE(sample->attachment(media::kCMSampleAttachmentKey_DisplayImmediately));

    EXPECT_FALSE(VLFrames::makeSample(bytes.data(), 0, jpeg, 30)) << "no bytes";
    EXPECT_FALSE(VLFrames::makeSample(bytes.data(), 4, nullptr, 30)) << "no description";

    // A rate that gives no valid timescale is no rate: 1/60 s.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The timescale is the rate times 1,000,000 and must be a positive 32-bit integer. 2147.49
    // gives 2,147,490,000, just above the maximum of 2,147,483,647, while 1e-7 gives 0.1, which is
    // no whole tick.
    for (double fps : {0.0, -30.0, 1e10, 2147.49, nan, 1e-7})
        EXPECT_EQ(VLFrames::sampleTimescale(fps), 60'000'000) << fps;
    EXPECT_EQ(VLFrames::sampleTimescale(30), 30'000'000);
    EXPECT_EQ(VLFrames::sampleTimescale(29.97), 29'970'000);
    EXPECT_EQ(VLFrames::sampleTimescale(2147.48), 2'147'480'000);
}

// The value starts after the first colon, so "a:b:c" yields "b:c". Integers are read from the
// leading digits: "-12x" gives -12, text without digits gives 0, and a number too large stops at
// the 32-bit maximum.
TEST(VLTextArguments, ReadersTakeTheValueBetweenColonAndBlank)
{
    struct Case {
        const char* message;
        std::optional<std::string> string;
        std::int32_t integer;
    } cases[] = {
        {"FPS:30", "30", 30},
        {"FPS: 30", "", 0},  // the value ends at the first blank
        {"FPS:30 more", "30", 30},
        {"FPS:", "", 0},
        {"FPS:abc", "abc", 0},
        {"FPS:-12x", "-12x", -12},
        {"FPS:99999999999", "99999999999", 2147483647},
        {"sizeIndex:-1", "-1", -1},
        {"no colon", std::nullopt, 0},
        {"a b:c", std::nullopt, 0},  // the blank comes before the colon
        {"a:b:c", "b:c", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VLViewController::getStringFromMessage(c.message), c.string) << c.message;
        EXPECT_EQ(VLViewController::getIntFromMessage(c.message), c.integer) << c.message;
    }
    // The id needs an opening bracket with a closing one after it. A missing or reversed bracket
    // gives 0, the same result as for a message without an id.
    struct Notice {
        const char* message;
        std::int32_t id;
    } notices[] = {
        {"notice[12]:hello", 12}, {"notice:hello", 0}, {"notice]3[:x", 0}, {"notice[ 7]:x", 7},
        {"notice[-4]:x", -4},     {"notice[12", 0},    {"notice[]:x", 0},
    };
    for (const auto& n : notices)
        EXPECT_EQ(VLViewController::getNoticeId(n.message), n.id) << n.message;
}
