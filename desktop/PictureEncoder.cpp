/*
 * Encodes 32-bit BGRA pictures as H.264 through libavcodec and libx264, or as JPEG through
 * TurboJPEG. The H.264 encoder is set up once and then takes one picture per call: it converts the
 * colours, sends the frame, collects the packets and splits them into NAL units without start
 * codes. Its settings rule out delayed pictures, and a call that yields no units is an error.
 * Failures are thrown as std::runtime_error.
 */
#include "desktop/PictureEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <turbojpeg.h>

#include <stdexcept>

namespace vell::testing {

// Cuts the stream at each 00 00 01 and drops bytes before the first one. For 00 00 00 01 67 42 00
// 00 01 68 the result is {67 42} and {68}.
std::vector<std::vector<std::uint8_t>> splitAnnexB(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::vector<std::uint8_t>> units;
    // The largest size_t value means that no start code has been seen yet.
    std::size_t i = 0, start = std::size_t(-1);
    auto finish = [&](std::size_t end) {
        if (start == std::size_t(-1))
            return;
        // Ahead of a four-byte start code, this also removes its extra leading zero, which would
        // otherwise count towards the unit before it.
        while (end > start && data[end - 1] == 0)  // a unit never ends in a zero byte
            --end;
        // Empty units are left out, so callers may read unit[0].
        if (end > start)
            units.emplace_back(data + start, data + end);
    };
    while (i + 2 < size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            finish(i);
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    finish(size);
    return units;
}

struct H264Encoder::Impl {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    std::int64_t pts = 0;

    // Also runs when the encoder's constructor throws partway, since impl_ is complete by then.
    // The free functions accept null, so members not yet set do no harm.
    ~Impl()
    {
        avcodec_free_context(&context);
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(sws);
    }
};

H264Encoder::H264Encoder(int width, int height, int fps, Options options) : impl_(std::make_unique<Impl>())
{
    // The log level is global to the process, so it is only made quieter, not raised.
    if (av_log_get_level() > AV_LOG_ERROR)
        av_log_set_level(AV_LOG_ERROR);  // libx264 announces itself at info level
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        throw std::runtime_error("libavcodec has no libx264 encoder");
    AVCodecContext* c = impl_->context = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one picture, so pts can simply count up by one.
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    c->gop_size = options.keyFrameInterval;
    // B-frames need a later picture first, which would hold output back.
    c->max_b_frames = 0;
    c->thread_count = 1;  // frame threads would delay pictures
    av_opt_set(c->priv_data, "preset", options.preset.c_str(), 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "profile", options.profile.c_str(), 0);
    av_opt_set_double(c->priv_data, "crf", options.crf, 0);
    av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
    // repeat-headers puts SPS and PPS in front of each key frame, annexb gives the start codes
    // that splitAnnexB() looks for, and scenecut=0 stops scene changes from adding key frames.
    av_opt_set(c->priv_data, "x264-params",
               "slices=1:sliced-threads=0:repeat-headers=1:aud=0:annexb=1:scenecut=0", 0);
    if (avcodec_open2(c, codec, nullptr) < 0)
        throw std::runtime_error("libx264 cannot be opened");
    impl_->frame = av_frame_alloc();
    impl_->packet = av_packet_alloc();
    impl_->frame->format = AV_PIX_FMT_YUV420P;
    impl_->frame->width = width;
    impl_->frame->height = height;
    if (av_frame_get_buffer(impl_->frame, 0) < 0)
        throw std::runtime_error("no memory for a picture");
    // Source and target sizes are equal, so only the pixel format changes.
    impl_->sws = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                nullptr, nullptr, nullptr);
    if (!impl_->sws)
        throw std::runtime_error("no colour conversion");
}

H264Encoder::~H264Encoder() = default;

// pixels must hold width * height values with no padding between rows.
EncodedPicture H264Encoder::encode(const std::uint32_t* pixels)
{
    AVFrame* f = impl_->frame;
    // The encoder may still hold a reference to the last picture's buffer; in that case this gives
    // the frame a new one before it is overwritten.
    if (av_frame_make_writable(f) < 0)
        throw std::runtime_error("picture not writable");
    const std::uint8_t* src[4] = {reinterpret_cast<const std::uint8_t*>(pixels), nullptr, nullptr, nullptr};
    int srcStride[4] = {f->width * 4, 0, 0, 0};
    sws_scale(impl_->sws, src, srcStride, 0, f->height, f->data, f->linesize);
    f->pts = impl_->pts++;
    // A key-frame request applies to one picture and is cleared below. With NONE the encoder
    // chooses the type itself.
    f->pict_type = forceKey_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    f->key_frame = forceKey_;
    forceKey_ = false;

    EncodedPicture out;
    if (avcodec_send_frame(impl_->context, f) < 0)
        throw std::runtime_error("encoder refused a picture");
    // Any non-zero result ends the loop, whether the encoder wants more input or has failed; the
    // check for empty output below catches a picture that gave nothing.
    while (avcodec_receive_packet(impl_->context, impl_->packet) == 0) {
        out.keyFrame = out.keyFrame || (impl_->packet->flags & AV_PKT_FLAG_KEY);
        for (auto& unit : splitAnnexB(impl_->packet->data, std::size_t(impl_->packet->size))) {
            int type = unit[0] & 0x1F;
            if (type != 6 && type != 9)  // no SEI, no access-unit delimiter
                out.units.push_back(std::move(unit));
        }
        av_packet_unref(impl_->packet);
    }
    if (out.units.empty())
        throw std::runtime_error("encoder held a picture back");
    return out;
}

std::vector<std::uint8_t> encodeJpeg(const std::uint32_t* pixels, int width, int height, int quality)
{
    tjhandle handle = tjInitCompress();
    if (!handle)
        throw std::runtime_error("no JPEG encoder");
    // A null pointer and zero size let TurboJPEG allocate the output, so it must go back through
    // tjFree().
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The 0 after width is the pitch and means tightly packed rows.
    int rc = tjCompress2(handle, reinterpret_cast<const unsigned char*>(pixels), width, 0, height, TJPF_BGRA, &jpeg,
                         &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
    std::vector<std::uint8_t> out;
    if (rc == 0)
        out.assign(jpeg, jpeg + size);
    // Both are released before the result is checked, so the throw below leaks nothing.
    tjFree(jpeg);
    tjDestroy(handle);
    if (rc != 0)
        throw std::runtime_error("JPEG encoding failed");
    return out;
}

} // namespace vell::testing
