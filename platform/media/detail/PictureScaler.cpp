/*
 * Turns a decoded picture into BGRA pixels of the asked size with libswscale. The source is the
 * AVFrame if there is one, otherwise a VideoPicture, and the output picture comes from the pool.
 * Both ends reach the library as AVFrames, with PictureFrame wrapping pixels that a VideoPicture
 * owns. The converter is kept between calls and rebuilt when a size, format or colour setting
 * changes, so two threads must not share one object.
 */
#include "platform/media/detail/PictureScaler.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <thread>

namespace media::detail {
namespace {

// With a null callback av_buffer_create would use its default, which frees the memory; this empty
// one leaves the pixels to their picture.
void keepPixels(void*, std::uint8_t*) {}

// A frame that lends a picture's pixels to the scaler; the picture owns them.
struct PictureFrame {
    explicit PictureFrame(const VideoPicture& picture) : frame(av_frame_alloc())
    {
        if (!frame)
            return;
        auto* pixels = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(picture.pixels()));
        // sws_scale_frame allocates its own buffer for a destination without buf[0], and the
        // result would then not reach the picture.
        frame->buf[0] = av_buffer_create(pixels, picture.stride() * std::size_t(picture.height()), keepPixels, nullptr,
                                         0);
        frame->data[0] = pixels;
        frame->linesize[0] = int(picture.stride());
        frame->width = picture.width();
        frame->height = picture.height();
        frame->format = AV_PIX_FMT_BGRA;
    }
    ~PictureFrame() { av_frame_free(&frame); }
    PictureFrame(const PictureFrame&) = delete;
    PictureFrame& operator=(const PictureFrame&) = delete;
    bool valid() const { return frame && frame->buf[0]; }

    AVFrame* frame;
};

// By the frame interface, the one that runs the context's slices in parallel
// (sws_scale runs them one after the other).
bool scaleFrame(SwsContext* sws, const AVFrame& src, VideoPicture& out)
{
    PictureFrame dst(out);
    return dst.valid() && sws_scale_frame(sws, dst.frame, &src) >= 0;
}

} // namespace

// hardware_concurrency may return 0, so the upper bound is raised to 1 to keep clamp's range
// valid. Asking for 8 on 4 cores gives 4, asking for 0 gives 1.
PictureScaler::PictureScaler(int threads)
    : threads_(std::clamp(threads, 1, std::max(1, int(std::thread::hardware_concurrency()))))
{
}

void PictureScaler::SwsFree::operator()(SwsContext* c) const
{
    sws_freeContext(c);
}

SwsContext* PictureScaler::context(int srcW, int srcH, int srcFormat, int dstW, int dstH, int colorspace,
                                   bool fullRange)
{
    int key[7] = {srcW, srcH, srcFormat, dstW, dstH, colorspace, fullRange};
    // key_ is written only after a complete setup, and a failed one leaves sws_ null, so a match
    // cannot hand out a half-built context.
    if (sws_ && std::equal(key, key + 7, key_))
        return sws_.get();
    sws_.reset(sws_alloc_context());
    if (!sws_)
        return nullptr;
    SwsContext* sws = sws_.get();
    bool scaling = srcW != dstW || srcH != dstH;
    av_opt_set_int(sws, "srcw", srcW, 0);
    av_opt_set_int(sws, "srch", srcH, 0);
    av_opt_set_int(sws, "src_format", srcFormat, 0);
    av_opt_set_int(sws, "dstw", dstW, 0);
    av_opt_set_int(sws, "dsth", dstH, 0);
    av_opt_set_int(sws, "dst_format", AV_PIX_FMT_BGRA, 0);
    // Area averaging for pictures made smaller (a desktop larger than the
    // screen, the usual case): the fastest of the good filters here, and
    // sharper than bilinear there.
    bool smaller = std::int64_t(dstW) * dstH < std::int64_t(srcW) * srcH;
    // Areas are compared, not sides: 2560×1440 to 1920×1080 takes SWS_AREA, while 4000×100 to
    // 1000×1000 gains pixels and takes SWS_BILINEAR. At equal size only the format changes.
    av_opt_set_int(sws, "sws_flags", !scaling ? SWS_POINT : smaller ? SWS_AREA : SWS_BILINEAR, 0);
    av_opt_set_int(sws, "threads", threads_, 0);
    if (sws_init_context(sws, nullptr, nullptr) < 0) {
        sws_.reset();
        return nullptr;
    }
    // Any colour space but BT.709 gets the default coefficients. The destination range is 1, full;
    // the remaining settings are read first so that they can be passed back unchanged.
    if (srcFormat != AV_PIX_FMT_BGRA) {
        int* inv = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        sws_getColorspaceDetails(sws, &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation);
        const int* coefficients = sws_getCoefficients(colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
        sws_setColorspaceDetails(sws, coefficients, fullRange ? 1 : 0, table, 1, brightness, contrast, saturation);
    }
    std::copy(key, key + 7, key_);
    return sws;
}

std::shared_ptr<VideoPicture> PictureScaler::scale(DecodedPicture& decoded, int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    const AVFrame* frame = decoded.frame.get();
    // Handed over without a copy, which leaves decoded.pixels empty: a second call with the same
    // object would return nullptr.
    if (!frame && decoded.pixels && decoded.pixels->width() == width && decoded.pixels->height() == height)
        return std::move(decoded.pixels);

    std::shared_ptr<VideoPicture> out = pool_.get(width, height);
    if (frame) {
        // The YUVJ formats mean full range by themselves, whatever color_range says.
        bool fullRange = frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P ||
                         frame->format == AV_PIX_FMT_YUVJ422P || frame->format == AV_PIX_FMT_YUVJ444P;
        SwsContext* sws =
            context(frame->width, frame->height, frame->format, width, height, frame->colorspace, fullRange);
        if (!sws || !scaleFrame(sws, *frame, *out))
            return nullptr;
    } else if (decoded.pixels) {
        const VideoPicture& src = *decoded.pixels;
        SwsContext* sws = context(src.width(), src.height(), AV_PIX_FMT_BGRA, width, height, 0, true);
        PictureFrame in(src);
        if (!sws || !in.valid() || !scaleFrame(sws, *in.frame, *out))
            return nullptr;
    } else {
        return nullptr;
    }
    return out;
}

} // namespace media::detail
