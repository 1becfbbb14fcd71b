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
// - Every sample is decoded, at the decoder's own rate. Only pictures that
//   will be painted are converted: once a window paints the layer, the next
//   picture is converted when the window has painted the last one, and the
//   newest decoded picture is taken; those it overtook are dropped
//   unconverted (skippedFrameCount()). Until the first paint every
//   decoded picture is converted and presented.
// - The picture is converted and scaled once, to the pixels the layer covers
//   (bounds × screen scale × the transforms above it, as of the last enqueue
//   or draw; never more on a side than the screen has pixels, so a zoomed
//   layer is scaled up by the painter), so that the paint copies it 1:1. It
//   is drawn with the video gravity (aspect fit with black bands by
//   default). flush() keeps the picture shown; flushAndRemoveImage() leaves
//   the layer black. A new picture asks for a repaint from the layer's thread
//   (setNeedsDisplay may be called from any thread).
// - Like every layer it belongs to the main thread, and so does the block of
//   requestMediaDataWhenReady(), which runs on the main queue. The
//   frame-presented signal and the wait helpers may be used from any thread.

#include "platform/media/CMSampleBuffer.h"
#include "platform/media/CMTimebase.h"
#include "platform/media/PresentedFrame.h"
#include "platform/media/VideoPicture.h"
#include "platform/ui/Layer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace media {

namespace detail {
class DecodePipeline;
}

class AVSampleBufferDisplayLayer : public ui::Layer {
public:
    // Samples admitted beyond the one being decoded.
    static constexpr std::size_t kMaxQueuedSamples = 2;

    static std::shared_ptr<AVSampleBufferDisplayLayer> create();
    AVSampleBufferDisplayLayer();
    ~AVSampleBufferDisplayLayer() override;

    void enqueueSampleBuffer(const CMSampleBufferRef& sampleBuffer);
    bool isReadyForMoreMediaData() const;
    void flush();
    void flushAndRemoveImage();
    // `block` runs on the main queue now and each time room for a sample
    // opens (requests that come while one is pending share it), until
    // stopRequestingMediaData(). It may enqueue while the layer is ready.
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
    // Pictures decoded but overtaken by a newer one before the window painted them.
    std::uint64_t skippedFrameCount() const;
    PresentedFrame lastPresentedFrame() const;
    void setFramePresentedHandler(std::function<void(const PresentedFrame&)> handler);
    bool waitForPresentedFrameCount(std::uint64_t count, std::chrono::milliseconds timeout) const;
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;

private:
    struct ReadyRequest;
    void updateTarget();

    AVLayerVideoGravity videoGravity_ = AVLayerVideoGravity::ResizeAspect;
    int targetWidth_ = 0;
    int targetHeight_ = 0;
    int maxSide_ = 0;
    std::shared_ptr<ReadyRequest> readyRequest_;
    std::unique_ptr<detail::DecodePipeline> pipeline_;
};

using AVSampleBufferDisplayLayerPtr = std::shared_ptr<AVSampleBufferDisplayLayer>;

} // namespace media
