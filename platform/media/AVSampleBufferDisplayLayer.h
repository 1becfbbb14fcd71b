#pragma once
// The sample-buffer display layer: takes H.264 and JPEG samples, decodes them
// on threads of its own and shows the newest picture in its bounds.
//
// Contract:
// - enqueueSampleBuffer() returns at once; the layer holds the sample until it
//   is decoded. It admits samples only while isReadyForMoreMediaData() says
//   YES (a small bound): when decoding falls behind it answers NO rather than
//   building latency, and a sample enqueued then is dropped.
// - H.264 samples are length-prefixed NAL units configured by their format
//   description's parameter sets; JPEG samples are the JPEG bytes. A sample
//   marked display-immediately is shown as soon as it is decoded; others wait
//   for their presentation time on the control timebase (when there is one).
// - A picture that fails to decode is dropped; the layer goes on with the next.
//   After a flush H.264 resumes at the next IDR picture.
// - The picture is converted and scaled once, to the pixels the layer covers,
//   and drawn with the video gravity (aspect fit with black bands by default).
//   flush() keeps the picture shown; flushAndRemoveImage() leaves it black.
// - Properties belong to the main thread; the frame-presented signal and the
//   wait helpers may be used from any thread.

#include "platform/media/CMSampleBuffer.h"
#include "platform/media/CMTimebase.h"
#include "platform/media/VideoPicture.h"
#include "platform/media/detail/DecodePipeline.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace media {

using PresentedFrame = detail::PresentedFrame;

class AVSampleBufferDisplayLayer {
public:
    // Samples admitted beyond the one being decoded.
    static constexpr std::size_t kMaxQueuedSamples = detail::DecodePipeline::kMaxQueuedSamples;

    static std::shared_ptr<AVSampleBufferDisplayLayer> create();
    AVSampleBufferDisplayLayer();
    virtual ~AVSampleBufferDisplayLayer();

    void enqueueSampleBuffer(const CMSampleBufferRef& sampleBuffer);
    bool isReadyForMoreMediaData() const;
    void flush();
    void flushAndRemoveImage();
    // `block` runs on the layer's decode thread each time room for a sample
    // opens, until stopRequestingMediaData().
    void requestMediaDataWhenReady(std::function<void()> block);
    void stopRequestingMediaData();

    AVLayerVideoGravity videoGravity() const { return videoGravity_; }
    void setVideoGravity(AVLayerVideoGravity gravity);
    CMTimebaseRef controlTimebase() const;
    void setControlTimebase(CMTimebaseRef timebase);

    // The size, in pixels, of what the layer covers on screen; pictures are
    // made for it. 0 × 0 keeps each picture's own size.
    void setDrawableSize(int width, int height);

    // The newest picture (null while black), with its place in the drawable area.
    VideoPictureRef currentPicture() const;
    // Black, then the picture in its place, into packed 0xAARRGGBB pixels.
    void renderInto(std::uint32_t* pixels, int width, int height) const;

    // Frame-presented signal, for tests and benchmarks.
    std::uint64_t presentedFrameCount() const;
    std::uint64_t failedSampleCount() const;
    PresentedFrame lastPresentedFrame() const;
    void setFramePresentedHandler(std::function<void(const PresentedFrame&)> handler);
    bool waitForPresentedFrameCount(std::uint64_t count, std::chrono::milliseconds timeout) const;
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;

protected:
    // Runs on the present thread whenever the picture changed; asks for a redraw.
    virtual void pictureChanged() {}

private:
    void updateTarget();

    AVLayerVideoGravity videoGravity_ = AVLayerVideoGravity::ResizeAspect;
    int drawableWidth_ = 0;
    int drawableHeight_ = 0;
    std::unique_ptr<detail::DecodePipeline> pipeline_;
};

using AVSampleBufferDisplayLayerPtr = std::shared_ptr<AVSampleBufferDisplayLayer>;

} // namespace media
