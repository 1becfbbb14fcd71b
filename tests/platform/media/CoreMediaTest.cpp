// Format descriptions, block and sample buffers, clock and timebase.
#include "platform/media/CMFormatDescription.h"
#include "platform/media/CMSampleBuffer.h"
#include "platform/media/CMTimebase.h"

#include "desktop/PictureEncoder.h"
#include "desktop/TestPattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace media;
using vell::testing::EncodedPicture;
using vell::testing::H264Encoder;
using vell::testing::TestPattern;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each member holds a whole NAL unit, header byte first, with no start code or length in front. A
// member stays empty when the picture carries no unit of that type.
struct ParameterSets {
    Bytes sps, pps;
};

// Sorts by the NAL type in the first byte, so each unit needs at least that byte. If a type occurs
// twice, the later unit replaces the earlier one.
ParameterSets parameterSetsOf(const EncodedPicture& key)
{
    ParameterSets sets;
    for (const auto& unit : key.units) {
        // The mask keeps the low five bits, the NAL type, and drops the forbidden bit and the two
        // reference bits: 0x67 & 0x1F is 7, an SPS, and 0x68 & 0x1F is 8, a PPS.
        if ((unit[0] & 0x1F) == 7)
            sets.sps = unit;
        if ((unit[0] & 0x1F) == 8)
            sets.pps = unit;
    }
    return sets;
}

// Turns the vectors into the parallel pointer and size arrays that the creation call takes. The
// units go in unsorted and unchecked, so a test can pass wrong types, a wrong order or empty units
// and see the call itself refuse them.
OSStatus describe(const std::vector<Bytes>& sets, CMVideoFormatDescriptionRef* out, int lengthSize = 4)
{
    // These pointers borrow from the caller's vectors, which must stay unchanged until the
    // creation call returns.
    std::vector<const std::uint8_t*> pointers;
    std::vector<std::size_t> sizes;
    for (const auto& s : sets) {
        pointers.push_back(s.data());
        sizes.push_back(s.size());
    }
    return CMVideoFormatDescriptionCreateFromH264ParameterSets(sets.size(), pointers.data(), sizes.data(),
                                                               lengthSize, out);
}

} // namespace

// Sizes that are not whole macroblocks exercise the SPS cropping; main
// profile exercises the other entropy coder's PPS.
TEST(CMVideoFormatDescription, DimensionsFromEncoderParameterSets)
{
    // 322x182 is coded as 21 by 12 macroblocks, or 336x192, and 1080 lines as 68 rows, or 1088, so
    // the right answer needs the cropping fields. 320x240 and 64x48 divide evenly by 16 and need
    // none.
    struct Case {
        int width, height;
        const char* profile;
    } cases[] = {{320, 240, "baseline"}, {322, 182, "baseline"}, {1920, 1080, "main"}, {64, 48, "main"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.profile);
        H264Encoder::Options options;
        options.profile = c.profile;
        H264Encoder encoder(c.width, c.height, 30, options);
        EncodedPicture key = encoder.encode(TestPattern(c.width, c.height).frame(0).data());
        // The parameter sets are looked for in this picture's units, so it has to be a key frame
        // before the next step makes sense.
        ASSERT_TRUE(key.keyFrame);
        ParameterSets sets = parameterSetsOf(key);
        CMVideoFormatDescriptionRef description;
        ASSERT_EQ(describe({sets.sps, sets.pps}, &description), noErr);
        ASSERT_TRUE(description);
        EXPECT_EQ(CMFormatDescriptionGetMediaSubType(description), kCMVideoCodecType_H264);
        EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(description), (CMVideoDimensions{c.width, c.height}));
        EXPECT_EQ(description->NALUnitHeaderLength(), 4);
        // The sets come back byte for byte and in the order they were given, SPS before PPS.
        EXPECT_EQ(description->parameterSets(), (std::vector<Bytes>{sets.sps, sets.pps}));
    }
}

TEST(CMVideoFormatDescription, ParameterSetsThatDoNotParseFail)
{
    H264Encoder encoder(320, 240, 30);
    ParameterSets good = parameterSetsOf(encoder.encode(TestPattern(320, 240).frame(0).data()));
    // Four bytes are the header, profile, constraint flags and level, so the data ends just before
    // the SPS id.
    Bytes truncatedSps(good.sps.begin(), good.sps.begin() + 4);
    Bytes spsWithForbiddenBit = good.sps;
    // Sets the top bit of the header: 0x67 would become 0xE7. The low five bits still say SPS, so
    // only a check of the forbidden bit can tell this unit from the good one.
    spsWithForbiddenBit[0] |= 0x80;
    // pps_id 0 ("1"), sps_id 5 ("00110"), entropy flag, stop bit: 1001 1011.
    Bytes ppsOfOtherSps = {0x68, 0x9B};
    // The id starts in the fifth byte, and the sixteen zero bits there never reach the 1 bit that
    // ends an Exp-Golomb prefix.
    Bytes garbage = {0x67, 0x42, 0xC0, 0x1E, 0x00, 0x00};  // sps_id runs off the end
    // Each case has one reason to fail. "swapped types" puts a PPS where the SPS belongs and a
    // slice (0x65 & 0x1F is 5) after it; the last case has good sets, so only its length size of 3
    // can be refused.
    struct Case {
        const char* name;
        std::vector<Bytes> sets;
        int lengthSize;
    } cases[] = {
        {"SPS only", {good.sps, good.sps}, 4},
        {"PPS only", {good.pps, good.pps}, 4},
        {"swapped types", {good.pps, Bytes{0x65, 0x88, 0x84}}, 4},
        {"truncated SPS", {truncatedSps, good.pps}, 4},
        {"forbidden bit", {spsWithForbiddenBit, good.pps}, 4},
        {"PPS of an absent SPS", {good.sps, ppsOfOtherSps}, 4},
        {"Exp-Golomb past the end", {garbage, good.pps}, 4},
        {"empty unit", {Bytes{}, good.pps}, 4},
        {"length field of 3", {good.sps, good.pps}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference starts out holding an object. Were it null from the start, the check below
        // would pass even if a failed call never touched its output.
        CMVideoFormatDescriptionRef description = std::make_shared<CMVideoFormatDescription>(
            kCMVideoCodecType_JPEG, CMVideoDimensions{1, 1}, std::vector<Bytes>{}, 0);
        EXPECT_NE(describe(c.sets, &description, c.lengthSize), noErr);
        EXPECT_FALSE(description) << "a failed creation leaves no description";
    }
    // A count of zero with null arrays must give an error as well.
    CMVideoFormatDescriptionRef description;
    EXPECT_NE(CMVideoFormatDescriptionCreateFromH264ParameterSets(0, nullptr, nullptr, 4, &description), noErr);
}

TEST(CMVideoFormatDescription, FromCodecTypeAndSize)
{
    CMVideoFormatDescriptionRef description;
    ASSERT_EQ(CMVideoFormatDescriptionCreate(kCMVideoCodecType_JPEG, 1024, 768, nullptr, &description), noErr);
    EXPECT_EQ(CMFormatDescriptionGetMediaSubType(description), fourCharCode("jpeg"));
    EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(description), (CMVideoDimensions{1024, 768}));
    // Covers zero in either dimension and a negative width. The first round starts with the
    // description made above, so it also shows that a refused size clears an earlier result.
    for (auto [w, h] : {std::pair{0, 768}, {1024, 0}, {-5, 3}}) {
        EXPECT_NE(CMVideoFormatDescriptionCreate(kCMVideoCodecType_JPEG, w, h, nullptr, &description), noErr);
        EXPECT_FALSE(description);
    }
}

TEST(CMSampleBuffer, OneSampleWithTimingSizeAndDisplayImmediately)
{
    CMVideoFormatDescriptionRef format;
    ASSERT_EQ(CMVideoFormatDescriptionCreate(kCMVideoCodecType_JPEG, 8, 8, nullptr, &format), noErr);
    {
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[10]{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        CMBlockBufferRef block;
        // The window starts at offset 2 and is 8 long, so it ends exactly at the block's 10 bytes.
        // Its first byte is therefore 3, and the data length (8) differs from the block length
        // (10).
        ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock(std::move(bytes), 10, 2, 8, &block), noErr);
        EXPECT_EQ(block->data()[0], 3);
        EXPECT_EQ(CMBlockBufferGetDataLength(block), 8u);
        EXPECT_EQ(block->blockLength(), 10u);

        // The fields are duration, presentation time and decode time. 1,000,000 ticks at
        // 30,000,000 per second make 1/30 s.
        CMSampleTimingInfo timing{CMTimeMake(1'000'000, 30'000'000), kCMTimeZero, kCMTimeInvalid};
        std::size_t size = 8;
        CMSampleBufferRef sample;
        ASSERT_EQ(CMSampleBufferCreate(block, true, format, 1, 1, &timing, 1, &size, &sample), noErr);
        EXPECT_EQ(sample->formatDescription(), format);
        EXPECT_DOUBLE_EQ(CMTimeGetSeconds(sample->timing()[0].duration), 1.0 / 30);
        EXPECT_FALSE(CMTIME_IS_VALID(sample->timing()[0].decodeTimeStamp));
        // Passing false only looks, and finds nothing as no attachments exist yet; passing true
        // creates the array, with one entry for the one sample.
        EXPECT_EQ(CMSampleBufferGetSampleAttachmentsArray(sample, false), nullptr);
        EXPECT_FALSE(sample->attachment(kCMSampleAttachmentKey_DisplayImmediately));
        auto* attachments = CMSampleBufferGetSampleAttachmentsArray(sample, true);
        ASSERT_NE(attachments, nullptr);
        ASSERT_EQ(attachments->size(), 1u);
        (*attachments)[0][kCMSampleAttachmentKey_DisplayImmediately] = true;
        // A second request must return the same array, or the flag just set through the first
        // pointer would be lost.
        EXPECT_EQ(CMSampleBufferGetSampleAttachmentsArray(sample, true), attachments);
        EXPECT_TRUE(sample->attachment(kCMSampleAttachmentKey_DisplayImmediately));

        // One byte more than the 8 in the block's window, though the memory behind it has 10.
        std::size_t tooBig = 9;
        CMSampleBufferRef bad;
        EXPECT_NE(CMSampleBufferCreate(block, true, format, 1, 1, &timing, 1, &tooBig, &bad), noErr);
        EXPECT_FALSE(bad);
        // Differs from the accepted call only in the data-ready argument.
        EXPECT_NE(CMSampleBufferCreate(block, false, format, 1, 1, &timing, 1, &size, &bad), noErr);
        // Offset 4 plus length 7 ends at 11, one past the 10 bytes of the block.
        EXPECT_NE(CMBlockBufferCreateWithMemoryBlock(nullptr, 10, 4, 7, &block), noErr);
    }
}

TEST(CMTimebase, RunsOnTheHostClockAtItsRate)
{
    CMClockRef host = CMClockGetHostTimeClock();
    EXPECT_EQ(host, CMClockGetHostTimeClock());
    CMTimebaseRef timebase;
    ASSERT_EQ(CMTimebaseCreateWithMasterClock(host, &timebase), noErr);
    // A new timebase has rate 0, so a time set on it can be read back exactly, however long the
    // test takes in between.
    EXPECT_EQ(CMTimebaseGetRate(timebase), 0.0);
    ASSERT_EQ(CMTimebaseSetTime(timebase, CMTimeMake(5, 1)), noErr);
    double stopped = CMTimeGetSeconds(CMTimebaseGetTime(timebase));
    EXPECT_DOUBLE_EQ(stopped, 5.0) << "rate 0 stands still";

    // Back to zero while the timebase still stands, then it is started at the host clock's own
    // rate.
    ASSERT_EQ(CMTimebaseSetTime(timebase, kCMTimeZero), noErr);
    ASSERT_EQ(CMTimebaseSetRate(timebase, 1.0), noErr);
    double hostStart = CMTimeGetSeconds(CMClockGetTime(host));
    double start = CMTimeGetSeconds(CMTimebaseGetTime(timebase));
    // Wait until the host clock has visibly moved; the timebase follows it.
    while (CMTimeGetSeconds(CMClockGetTime(host)) - hostStart < 0.02)
        std::this_thread::yield();
    double elapsed = CMTimeGetSeconds(CMTimebaseGetTime(timebase)) - start;
    EXPECT_GE(elapsed, 0.02);
    // The wide upper limit allows for a thread that is scheduled late.
    EXPECT_LT(elapsed, 5.0);
    EXPECT_NE(CMTimebaseSetTime(timebase, kCMTimeInvalid), noErr);
}
