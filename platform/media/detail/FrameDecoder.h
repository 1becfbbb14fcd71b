#pragma once
// The two decoders behind the display layer. Each lives on the layer's decode
// thread and is used by it alone.

#include "platform/media/CMFormatDescription.h"
#include "platform/media/VideoPicture.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace media::detail {

// Frames that hold decoded pictures, handed out again once their holder lets
// go: the holder's release (on whichever thread) drops the picture's
// references, which hands its buffer back to the decoder, and shelves the
// frame for the next picture. The shelf outlives the pool while frames are out.
class FramePool {
    struct Shelf;

public:
    struct Recycle {
        std::shared_ptr<Shelf> shelf;
        void operator()(AVFrame* f) const;
    };
    using Frame = std::unique_ptr<AVFrame, Recycle>;

    FramePool();
    // An empty frame; null when out of memory.
    Frame get();

private:
    std::shared_ptr<Shelf> shelf_;
};
using AVFramePtr = FramePool::Frame;

struct CodecContextFree {
    void operator()(AVCodecContext* c) const;
};
struct PacketFree {
    void operator()(AVPacket* p) const;
};

// A decoded picture before its conversion: a libavcodec frame (planar YUV)
// or 32-bit pixels from the JPEG decoder.
struct DecodedPicture {
    AVFramePtr frame;
    std::shared_ptr<VideoPicture> pixels;
    int sourceWidth = 0;
    int sourceHeight = 0;
};

// Pictures handed out before; one that nobody else holds any more is reused,
// so that streaming allocates nothing per picture. One thread uses a pool.
class PicturePool {
public:
    std::shared_ptr<VideoPicture> get(int width, int height);

private:
    std::vector<std::shared_ptr<VideoPicture>> pictures_;
};

// Gives the size a source of (w, h) is to be shown at, in pixels.
using TargetSize = std::function<PixelRect(int w, int h)>;

// H.264 from length-prefixed samples, configured from a format description's
// parameter sets. Lowest delay: one thread, no frame reordering wait, so each
// picture in gives its picture out.
class H264Decoder {
public:
    H264Decoder();
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // Drops references and waits for the next IDR picture.
    void flush();
    // Decodes one sample; false when it yields no good picture.
    bool decode(const CMVideoFormatDescription& format, const std::uint8_t* data, std::size_t size,
                DecodedPicture& out);

private:
    bool configure(const CMVideoFormatDescription& format);
    void close();

    std::unique_ptr<AVCodecContext, CodecContextFree> context_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    FramePool frames_;
    std::vector<std::vector<std::uint8_t>> parameterSets_;
    int lengthSize_ = 0;
    bool needKeyFrame_ = true;
};

// JPEG through TurboJPEG, straight to 32-bit pixels, scaled by the decoder's
// own factors to the smallest size at least as large as the target.
class JpegDecoder {
public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    bool decode(const std::uint8_t* data, std::size_t size, const TargetSize& target, DecodedPicture& out);

private:
    void* handle_ = nullptr;
    PicturePool pool_;
};

// NAL unit types of a length-prefixed sample; empty when the lengths do not
// tile the sample exactly (a unit cut short, a zero length, stray bytes).
std::vector<int> nalUnitTypes(const std::uint8_t* data, std::size_t size, int lengthSize);

} // namespace media::detail
