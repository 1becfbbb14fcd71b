#pragma once
// The sample-buffer display layer: a layer of the view tree that takes H.264
// and JPEG samples, decodes them on threads of its own and shows the newest
// picture in its bounds.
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
// - The picture is converted and scaled once, to the pixels the layer covers
//   (bounds × screen scale × the transforms above it, as of the last
//   enqueue or draw; never more on a side than the screen has pixels, so a
//   zoomed layer is scaled up by the painter), and drawn with the video gravity (aspect fit with black
//   bands by default). flush() keeps the picture shown; flushAndRemoveImage()
//   leaves the layer black. A new picture asks for a redraw from the present
//   thread (setNeedsDisplay may be called from any thread).
// - Like every layer it belongs to the main thread; the frame-presented signal
//   and the wait helpers may be used from any thread.

#include "platform/media/CMSampleBuffer.h"
#include "platform/media/CMTimebase.h"
#include "platform/media/VideoPicture.h"
#include "platform/media/detail/DecodePipeline.h"
#include "platform/ui/Layer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace media {

using PresentedFrame = detail::PresentedFrame;

class AVSampleBufferDisplayLayer : public ui::Layer {
public:
    // Samples admitted beyond the one being decoded.
    static constexpr std::size_t kMaxQueuedSamples = detail::DecodePipeline::kMaxQueuedSamples;

    static std::shared_ptr<AVSampleBufferDisplayLayer> create();
    AVSampleBufferDisplayLayer();
    ~AVSampleBufferDisplayLayer() override;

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

    // The newest picture (null while black), with its place in the pixel area.
    VideoPictureRef currentPicture() const;
    // Black bounds, then the picture in its place by the video gravity.
    void drawInContext(ui::Painter& painter) override;
    // The pixel area pictures are made for now (0 × 0: each picture's own size).
    ui::Size coveredPixelSize() const;

    // Frame-presented signal, for tests and benchmarks. The handler runs on
    // one of the layer's threads, once a picture, in order.
    std::uint64_t presentedFrameCount() const;
    std::uint64_t failedSampleCount() const;
    PresentedFrame lastPresentedFrame() const;
    void setFramePresentedHandler(std::function<void(const PresentedFrame&)> handler);
    bool waitForPresentedFrameCount(std::uint64_t count, std::chrono::milliseconds timeout) const;
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;

private:
    void updateTarget();

    AVLayerVideoGravity videoGravity_ = AVLayerVideoGravity::ResizeAspect;
    int targetWidth_ = 0;
    int targetHeight_ = 0;
    int maxSide_ = 0;
    std::unique_ptr<detail::DecodePipeline> pipeline_;
};

using AVSampleBufferDisplayLayerPtr = std::shared_ptr<AVSampleBufferDisplayLayer>;

} // namespace media
