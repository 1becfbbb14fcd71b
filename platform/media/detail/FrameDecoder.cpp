/*
 * Turns one compressed sample into one picture: H.264 through libavcodec into a YUV frame, JPEG
 * through TurboJPEG straight into 32-bit pixels. An H.264 sample passes configure(), which reopens
 * the codec only when the parameter sets change, then a check of its NAL units, then the codec.
 * Pictures and frames come from small pools, so a steady stream reuses its buffers. The decoders
 * keep state between calls without a lock, while the frame shelf has a mutex because frames may be
 * released on another thread.
 */
#include "platform/media/detail/FrameDecoder.h"

#include "platform/media/detail/H264ParameterSets.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace media::detail {
namespace {

// The layer reports nothing; libavcodec would print every damaged slice.
void quietLibav()
{
    // The libav log level is process-wide, so setting it once serves every decoder.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

} // namespace

// Looks for an idle picture of exactly the asked size, else makes a new one. The pool holds at
// most three; when all three are in use, the new picture is handed out without being kept. After a
// size change, idle pictures of the old size are replaced one by one. A reused picture still holds
// its old pixels.
std::shared_ptr<VideoPicture> PicturePool::get(int width, int height)
{
    constexpr std::size_t kSize = 3;
    auto idle = [](const std::shared_ptr<VideoPicture>& p) {
        // A count of 1 means that the pool's own reference is the only one left.
        if (p.use_count() != 1)
            return false;
        // Pairs with the release of the last other reference: its reads of the
        // pixels are done before they are written again.
        std::atomic_thread_fence(std::memory_order_acquire);
        return true;
    };
    for (auto& p : pictures_)
        if (p->width() == width && p->height() == height && idle(p))
            return p;
    auto picture = std::make_shared<VideoPicture>(width, height);
    // Grow before replacing: a picture that went idle while this one was
    // made is still of use, and replacing it would keep the pool short and
    // every later picture allocating.
    if (pictures_.size() < kSize) {
        pictures_.push_back(picture);
    } else {
        auto spare = std::find_if(pictures_.begin(), pictures_.end(), idle);
        if (spare != pictures_.end())
            *spare = picture;
    }
    return picture;
}

// Shared by the pool and by the deleter of each frame handed out, so a frame released after the
// pool is gone still finds a live mutex and list.
struct FramePool::Shelf {
    std::mutex mutex;
    std::vector<AVFrame*> frames;
    ~Shelf()
    {
        for (AVFrame* f : frames)
            av_frame_free(&f);
    }
};

FramePool::FramePool() : shelf_(std::make_shared<Shelf>()) {}

FramePool::Frame FramePool::get()
{
    AVFrame* frame = nullptr;
    {
        std::lock_guard lock(shelf_->mutex);
        if (!shelf_->frames.empty()) {
            frame = shelf_->frames.back();
            shelf_->frames.pop_back();
        }
    }
    if (!frame)
        frame = av_frame_alloc();
    // When allocation failed this holds null, for which unique_ptr doesn't run the deleter.
    return Frame(frame, Recycle{shelf_});
}

void FramePool::Recycle::operator()(AVFrame* f) const
{
    // A few frames cover the pictures in flight: decoded, converting, spare.
    constexpr std::size_t kShelved = 4;
    // Unreferencing comes first: a shelved frame must hold no picture buffer, and get() promises
    // an empty frame. It also keeps this work outside the lock.
    av_frame_unref(f);
    std::unique_lock lock(shelf->mutex);
    if (shelf->frames.size() < kShelved) {
        shelf->frames.push_back(f);
        return;
    }
    lock.unlock();
    av_frame_free(&f);
}

void CodecContextFree::operator()(AVCodecContext* c) const
{
    avcodec_free_context(&c);
}

void PacketFree::operator()(AVPacket* p) const
{
    av_packet_free(&p);
}

// Walks the sample as big-endian length, then unit. With lengthSize 4, the bytes 00 00 00 02 65 88
// give n = 2 and type 0x65 & 0x1F = 5, and pos ends at 6, the full size.
std::vector<int> nalUnitTypes(const std::uint8_t* data, std::size_t size, int lengthSize)
{
    std::vector<int> types;
    std::size_t pos = 0;
    while (pos < size) {
        if (size - pos < std::size_t(lengthSize))
            return {};
        std::size_t n = 0;
        for (int i = 0; i < lengthSize; ++i)
            n = (n << 8) | data[pos + i];
        pos += lengthSize;
        // The order matters: when no bytes remain, the first two tests already reject the unit, so
        // data[pos] isn't read past the end.
        if (n == 0 || n > size - pos || (data[pos] & 0x80))
            return {};
        types.push_back(data[pos] & 0x1F);
        pos += n;
    }
    return types;
}

H264Decoder::H264Decoder()
{
    quietLibav();
}

H264Decoder::~H264Decoder()
{
    close();
}

void H264Decoder::close()
{
    context_.reset();
    packet_.reset();
    parameterSets_.clear();
}

// Keeps the codec open and its parameter sets recorded, so the next sample with the same format
// doesn't reopen it.
void H264Decoder::flush()
{
    if (context_)
        avcodec_flush_buffers(context_.get());
    needKeyFrame_ = true;
}

bool H264Decoder::configure(const CMVideoFormatDescription& format)
{
    // Reopening loses the reference pictures, so an unchanged format must keep the running
    // context.
    if (context_ && format.parameterSets() == parameterSets_ && format.NALUnitHeaderLength() == lengthSize_)
        return true;
    close();
    needKeyFrame_ = true;
    std::vector<std::vector<std::uint8_t>> sps, pps;
    for (const auto& unit : format.parameterSets())
        ((unit[0] & 0x1F) == 7 ? sps : pps).push_back(unit);
    if (sps.empty() || pps.empty())
        return false;
    std::vector<std::uint8_t> avcC = makeAVCDecoderConfiguration(sps, pps, format.NALUnitHeaderLength());

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
    packet_.reset(av_packet_alloc());
    if (!context_ || !packet_) {
        close();
        return false;
    }
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->thread_count = 1;  // frame threads would hold pictures back
    context_->thread_type = FF_THREAD_SLICE;
    // libavcodec wants zeroed padding after the extradata, and avcodec_free_context() frees the
    // block, so it has to come from libav's allocator.
    context_->extradata = static_cast<std::uint8_t*>(av_mallocz(avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context_->extradata) {
        close();
        return false;
    }
    std::memcpy(context_->extradata, avcC.data(), avcC.size());
    context_->extradata_size = int(avcC.size());
    if (avcodec_open2(context_.get(), codec, nullptr) < 0) {
        close();
        return false;
    }
    // Recorded only once the codec is open. After a failure context_ is null, so the next sample
    // tries the whole setup again.
    parameterSets_ = format.parameterSets();
    lengthSize_ = format.NALUnitHeaderLength();
    return true;
}

bool H264Decoder::decode(const CMVideoFormatDescription& format, const std::uint8_t* data, std::size_t size,
                         DecodedPicture& out)
{
    if (!configure(format))
        return false;
    // A sample whose lengths don't add up gives an empty list, hence no slice, and is refused
    // before the codec sees it.
    std::vector<int> types = nalUnitTypes(data, size, lengthSize_);
    bool hasSlice = false, hasIdr = false;
    for (int t : types) {
        hasSlice = hasSlice || t == 1 || t == 5;
        hasIdr = hasIdr || t == 5;
    }
    if (!hasSlice)
        return false;
    // After a flush or a new configuration the references are gone: pictures
    // that need them would show as smears until the next IDR.
    if (needKeyFrame_ && !hasIdr)
        return false;

    if (av_new_packet(packet_.get(), int(size)) < 0)
        return false;
    std::memcpy(packet_->data, data, size);
    int sent = avcodec_send_packet(context_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (sent < 0) {
        // The decoder may hold damaged state; restart from the next IDR.
        flush();
        return false;
    }
    AVFramePtr frame = frames_.get();
    if (!frame || avcodec_receive_frame(context_.get(), frame.get()) < 0)
        return false;
    // Cleared only once a frame came out: an IDR sample that yields none leaves the decoder
    // waiting for another.
    if (hasIdr)
        needKeyFrame_ = false;
    // Returning here destroys the local frame, which puts it back on the shelf.
    if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT))
        return false;
    out.sourceWidth = frame->width;
    out.sourceHeight = frame->height;
    out.frame = std::move(frame);
    return true;
}

JpegDecoder::JpegDecoder() : handle_(tjInitDecompress()) {}

JpegDecoder::~JpegDecoder()
{
    if (handle_)
        tjDestroy(handle_);
}

// Reads the header first, because the target is computed from the source size and decides the
// scale. The size limit keeps the cast to unsigned long exact where that type has 32 bits. On
// failure `out` is left untouched.
bool JpegDecoder::decode(const std::uint8_t* data, std::size_t size, const TargetSize& target, DecodedPicture& out)
{
    if (!handle_ || size == 0 || size > 0xFFFFFFFFu)
        return false;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle_, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                            &colorspace) != 0 ||
        width <= 0 || height <= 0)
        return false;

    // The smallest of the decoder's own scales that still covers the target.
    PixelRect fit = target(width, height);
    // Full size is the starting choice and stays when the target is empty or larger than the
    // image. For 1920 × 1080 and a 700 × 390 target, 1/2 gives 960 × 540 and 3/8 gives 720 × 405,
    // while 1/4 gives 480 × 270, which is too small; so 3/8 wins. Enlarging factors can't win, as
    // their area isn't smaller.
    int scaledW = width, scaledH = height;
    if (fit.width > 0 && fit.height > 0) {
        int count = 0;
        tjscalingfactor* factors = tjGetScalingFactors(&count);
        for (int i = 0; i < count; ++i) {
            int w = TJSCALED(width, factors[i]);
            int h = TJSCALED(height, factors[i]);
            if (w >= fit.width && h >= fit.height && std::int64_t(w) * h < std::int64_t(scaledW) * scaledH) {
                scaledW = w;
                scaledH = h;
            }
        }
    }
    auto picture = pool_.get(scaledW, scaledH);
    if (tjDecompress2(handle_, data, static_cast<unsigned long>(size), reinterpret_cast<unsigned char*>(picture->mutablePixels()), scaledW,
                      int(picture->stride()), scaledH, TJPF_BGRA, TJFLAG_NOREALLOC) != 0)
        return false;  // also for a damaged image: a half-decoded picture is not shown
    out.sourceWidth = width;
    out.sourceHeight = height;
    out.pixels = std::move(picture);
    return true;
}

} // namespace media::detail
