#include "platform/media/detail/PictureScaler.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <thread>

namespace media::detail {
namespace {

void keepPixels(void*, std::uint8_t*) {}

// One decoded frame to the picture's pixels by the frame interface, the one
// that runs the context's slices in parallel (sws_scale runs them one by one).
// Conversion without scaling works row by row, so the slices give the very
// pixels of a single pass.
bool convertInThreads(SwsContext* sws, const AVFrame& frame, VideoPicture& out)
{
    AVFrame* dst = av_frame_alloc();
    if (!dst)
        return false;
    auto* pixels = reinterpret_cast<std::uint8_t*>(out.mutablePixels());
    std::size_t size = out.stride() * std::size_t(out.height());
    // The picture owns the pixels; the reference only lends them to the scaler.
    dst->buf[0] = av_buffer_create(pixels, size, keepPixels, nullptr, 0);
    bool ok = false;
    if (dst->buf[0]) {
        dst->data[0] = pixels;
        dst->linesize[0] = int(out.stride());
        dst->width = out.width();
        dst->height = out.height();
        dst->format = AV_PIX_FMT_BGRA;
        ok = sws_scale_frame(sws, dst, &frame) >= 0;
    }
    av_frame_free(&dst);
    return ok;
}

} // namespace

PictureScaler::PictureScaler(bool spreadConversion) : spreadConversion_(spreadConversion) {}

PictureScaler::~PictureScaler()
{
    sws_freeContext(sws_);
}

SwsContext* PictureScaler::context(int srcW, int srcH, int srcFormat, int dstW, int dstH, int colorspace,
                                   bool fullRange)
{
    int key[7] = {srcW, srcH, srcFormat, dstW, dstH, colorspace, fullRange};
    if (sws_ && std::equal(key, key + 7, key_))
        return sws_;
    sws_freeContext(sws_);
    sws_ = sws_alloc_context();
    if (!sws_)
        return nullptr;
    bool scaling = srcW != dstW || srcH != dstH;
    av_opt_set_int(sws_, "srcw", srcW, 0);
    av_opt_set_int(sws_, "srch", srcH, 0);
    av_opt_set_int(sws_, "src_format", srcFormat, 0);
    av_opt_set_int(sws_, "dstw", dstW, 0);
    av_opt_set_int(sws_, "dsth", dstH, 0);
    av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(sws_, "sws_flags", scaling ? SWS_BILINEAR : SWS_POINT, 0);
    // Scaling is the costly case; slices of it run in parallel. So do those
    // of a plain conversion where the caller waits for it.
    int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
    av_opt_set_int(sws_, "threads", scaling || spreadConversion_ ? threads : 1, 0);
    if (sws_init_context(sws_, nullptr, nullptr) < 0) {
        sws_freeContext(sws_);
        sws_ = nullptr;
        return nullptr;
    }
    if (srcFormat != AV_PIX_FMT_BGRA) {
        int* inv = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        sws_getColorspaceDetails(sws_, &inv, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation);
        const int* coefficients = sws_getCoefficients(colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
        sws_setColorspaceDetails(sws_, coefficients, fullRange ? 1 : 0, table, 1, brightness, contrast, saturation);
    }
    std::copy(key, key + 7, key_);
    return sws_;
}

std::shared_ptr<VideoPicture> PictureScaler::scale(DecodedPicture& decoded, int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    const AVFrame* frame = decoded.frame.get();
    if (!frame && decoded.pixels && decoded.pixels->width() == width && decoded.pixels->height() == height)
        return std::move(decoded.pixels);

    std::shared_ptr<VideoPicture> out = pool_.get(width, height);
    std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(out->mutablePixels()), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(out->stride()), 0, 0, 0};
    SwsContext* sws = nullptr;
    if (frame) {
        bool fullRange = frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P ||
                         frame->format == AV_PIX_FMT_YUVJ422P || frame->format == AV_PIX_FMT_YUVJ444P;
        sws = context(frame->width, frame->height, frame->format, width, height, frame->colorspace, fullRange);
        if (!sws)
            return nullptr;
        if (spreadConversion_ && frame->width == width && frame->height == height) {
            if (!convertInThreads(sws, *frame, *out))
                return nullptr;
        } else if (sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride) != height) {
            return nullptr;
        }
    } else if (decoded.pixels) {
        const VideoPicture& src = *decoded.pixels;
        sws = context(src.width(), src.height(), AV_PIX_FMT_BGRA, width, height, 0, true);
        const std::uint8_t* srcData[4] = {reinterpret_cast<const std::uint8_t*>(src.pixels()), nullptr, nullptr, nullptr};
        int srcStride[4] = {int(src.stride()), 0, 0, 0};
        if (!sws || sws_scale(sws, srcData, srcStride, 0, src.height(), dst, dstStride) != height)
            return nullptr;
    } else {
        return nullptr;
    }
    return out;
}

} // namespace media::detail
