#pragma once
// The display layer's engine: admitted samples, a decode thread, a present
// thread and the newest-picture slot.
//
//   enqueue ──> queue (at most kMaxQueuedSamples) ──> decode thread
//     ──> decoded frames (at most kMaxDecodedPictures, still YUV)
//     ──> present thread: convert + scale once, to the covered pixels
//     ──> newest picture ──> pictureChanged() ──> the owner asks for a paint
//     ──> the window paints it ──> pictureDrawn() ──> the next conversion
//
// Decoding never waits for the window, so the rate is the decoder's alone.
// Until the owner's first pictureDrawn() (no window paints the layer: tests,
// a layer not yet on screen) every decoded picture is converted, in order.
// From then on only the picture that will be painted is: the present thread
// waits until the window has painted the last one, then converts the newest
// decoded picture that is due; those it overtook are dropped still in YUV
// (skippedCount()). A picture with nothing queued behind it and nothing ahead
// of it is converted on the decode thread instead, which spares a thread
// hand-over when pictures come one at a time.
//
// Pictures are presented one at a time, in order. Every method may be called
// from any thread. flush() ends an epoch: whatever the threads hold from
// before it is never shown.

#include "platform/media/CMSampleBuffer.h"
#include "platform/media/CMTimebase.h"
#include "platform/media/PresentedFrame.h"
#include "platform/media/VideoPicture.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace media::detail {

class PictureScaler;

class DecodePipeline {
public:
    static constexpr std::size_t kMaxQueuedSamples = 2;
    static constexpr std::size_t kMaxDecodedPictures = 2;

    DecodePipeline();
    ~DecodePipeline();
    DecodePipeline(const DecodePipeline&) = delete;
    DecodePipeline& operator=(const DecodePipeline&) = delete;

    bool isReady() const;
    // Takes the sample when ready; false (dropped) otherwise.
    bool enqueue(CMSampleBufferRef sample);
    void flush(bool removeImage);

    // The pixel area pictures are made for; 0 × 0 keeps their own size.
    // Pictures are converted at their place's size but no longer on either
    // side than maxSide (when > 0): a zoomed layer covers more pixels than
    // any screen shows, and the painter scales up what is visible.
    void setTarget(int width, int height, AVLayerVideoGravity gravity, int maxSide = 0);
    void setTimebase(CMTimebaseRef timebase);
    CMTimebaseRef timebase() const;

    // The window painted `picture` (the one picture() gave): the next may be
    // converted. The first call switches to converting only painted pictures.
    void pictureDrawn(const VideoPicture* picture);

    VideoPictureRef picture() const;
    std::uint64_t presentedCount() const;
    std::uint64_t failedCount() const;
    std::uint64_t skippedCount() const;
    PresentedFrame lastPresented() const;
    // Blocks until `count` pictures were presented, or the timeout passes.
    bool waitForPresentedCount(std::uint64_t count, std::chrono::milliseconds timeout) const;
    // Blocks until every admitted sample is shown, dropped or waits only for
    // the window to paint, or the timeout passes.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;

    // Called after the picture changed: on the decode or present thread, one
    // call at a time, in the order of the pictures; or in flush(true). Never
    // with the pipeline's lock held.
    void setPictureChangedHandler(std::function<void()> handler);
    // Called for every presented picture, likewise.
    void setPresentedHandler(std::function<void(const PresentedFrame&)> handler);
    // Called on the decode thread when room for a sample opens, until cleared.
    void setReadyHandler(std::function<void()> handler);

private:
    struct Job;
    struct Decoded;
    void decodeLoop();
    void presentLoop();
    // Seconds until the picture is due on the control timebase (<= 0: due).
    double secondsUntilDueLocked(const Decoded& decoded) const;
    // Drops the decoded pictures that a newer due one overtook.
    void dropOvertakenLocked();
    bool mayConvertLocked() const { return !paced_ || drawn_; }
    // Converts the picture and publishes it; called with the lock held and
    // presenting_ set, returns with the lock held and presenting_ clear.
    void present(std::unique_lock<std::mutex>& lock, std::shared_ptr<Decoded> decoded, PictureScaler& scaler);
    bool idleLocked() const;
    void notifyPictureChanged();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::uint64_t epoch_ = 0;
    std::deque<std::shared_ptr<Job>> queue_;
    bool decoding_ = false;
    std::deque<std::shared_ptr<Decoded>> decoded_;  // waiting for conversion
    bool presenting_ = false;
    bool paced_ = false;  // a window paints the pictures
    bool drawn_ = true;   // the window painted picture_ (or there is none)
    VideoPictureRef picture_;
    std::uint64_t presented_ = 0;
    std::uint64_t failed_ = 0;
    std::uint64_t skipped_ = 0;
    PresentedFrame last_;
    int targetWidth_ = 0, targetHeight_ = 0, maxSide_ = 0;
    AVLayerVideoGravity gravity_ = AVLayerVideoGravity::ResizeAspect;
    CMTimebaseRef timebase_;
    std::function<void()> pictureChanged_;
    std::function<void(const PresentedFrame&)> presentedHandler_;
    std::function<void()> readyHandler_;

    std::thread decodeThread_;
    std::thread presentThread_;
};

} // namespace media::detail
