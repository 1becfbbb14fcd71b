// Outside bytes into what the display layer reads: H.264 parameter sets
// into a format description, and samples into the H.264 and JPEG decoders.
// First byte: 0 parameter sets (second byte splits SPS from PPS), 1 an H.264
// sample for a 64 × 48 stream, 2 a JPEG sample.
#include "platform/media/CMFormatDescription.h"
#include "platform/media/detail/FrameDecoder.h"

#include <cstddef>
#include <cstdint>

namespace {

const std::uint8_t kSps[] = {0x67, 0x42, 0xc0, 0x0a, 0xda, 0x11, 0xe8, 0x40, 0x00, 0x00,
                             0x03, 0x00, 0x40, 0x00, 0x00, 0x0f, 0x23, 0xc4, 0x89, 0xa8};
const std::uint8_t kPps[] = {0x68, 0xce, 0x0f, 0xc8};

const media::CMVideoFormatDescription& smallStream()
{
    static const media::CMVideoFormatDescriptionRef format = [] {
        const std::uint8_t* sets[2] = {kSps, kPps};
        std::size_t sizes[2] = {sizeof kSps, sizeof kPps};
        media::CMVideoFormatDescriptionRef f;
        media::CMVideoFormatDescriptionCreateFromH264ParameterSets(2, sets, sizes, 4, &f);
        return f;
    }();
    return *format;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t* body = data + 1;
    std::size_t n = size - 1;
    switch (data[0] % 3) {
    case 0: {
        std::size_t split = std::min<std::size_t>(body[0], n - 1);
        const std::uint8_t* sets[2] = {body + 1, body + 1 + split};
        std::size_t sizes[2] = {split, n - 1 - split};
        media::CMVideoFormatDescriptionRef format;
        if (media::CMVideoFormatDescriptionCreateFromH264ParameterSets(2, sets, sizes, 4, &format) == media::noErr &&
            (format->dimensions().width <= 0 || format->dimensions().height <= 0))
            __builtin_trap();
        break;
    }
    case 1: {
        static media::detail::H264Decoder decoder;
        media::detail::DecodedPicture out;
        decoder.decode(smallStream(), body, n, out);
        break;
    }
    default: {
        static media::detail::JpegDecoder decoder;
        media::detail::DecodedPicture out;
        // A bounded target keeps every picture small.
        decoder.decode(body, n, [](int, int) { return media::PixelRect{0, 0, 64, 64}; }, out);
        break;
    }
    }
    return 0;
}
