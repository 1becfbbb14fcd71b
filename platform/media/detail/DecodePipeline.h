#pragma once
// The display layer's engine: admitted samples, a decode thread, a present
// thread and the newest-picture slot.
//
//   enqueue ──> queue (at most kMaxQueuedSamples) ──> decode thread
//     ──> decoded pictures (at most two) ──> present thread: convert + scale once
//     ──> newest picture ──> pictureChanged() to the owner, which redraws
//
// Decoding the next picture overlaps converting the last, so the rate is the
// decoder's alone. A picture with nothing queued behind it and nothing ahead
// of it is converted on the decode thread instead, which spares a thread
// hand-over when pictures come one at a time. Pictures are presented one at a
// time, in order. Every method may be called from any thread. flush() ends
// an epoch: whatever the threads hold from before it is never shown.

#include "platform/media/CMSampleBuffer.h"
#include "platform/media/CMTimebase.h"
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

struct DecodedPicture;
class PictureScaler;

struct PresentedFrame {
    std::uint64_t count = 0;  // pictures presented so far, this one included
    std::chrono::steady_clock::time_point enqueued;
    std::chrono::steady_clock::time_point decoded;
    std::chrono::steady_clock::time_point presented;
    CMTime presentationTimeStamp;
    int width = 0, height = 0;  // as decoded
};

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

    VideoPictureRef picture() const;
    std::uint64_t presentedCount() const;
    std::uint64_t failedCount() const;
    PresentedFrame lastPresented() const;
    // Blocks until `count` pictures were presented, or the timeout passes.
    bool waitForPresentedCount(std::uint64_t count, std::chrono::milliseconds timeout) const;
    // Blocks until every admitted sample is shown or dropped, or the timeout passes.
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;

    // Called after the picture changed: on the decode or present thread, one
    // call at a time, in the order of the pictures; or in flush(true).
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
    // Waits for the picture's time if it has one, converts it and publishes
    // it; called with the lock held and presenting_ set, returns unlocked.
    void present(std::unique_lock<std::mutex>& lock, std::shared_ptr<Decoded> decoded, PictureScaler& scaler);
    bool idleLocked() const;
    void notifyPictureChanged();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::uint64_t epoch_ = 0;
    std::deque<std::shared_ptr<Job>> queue_;
    bool decoding_ = false;
    std::deque<std::shared_ptr<Decoded>> decoded_;  // waiting for the present thread
    bool presenting_ = false;
    VideoPictureRef picture_;
    std::uint64_t presented_ = 0;
    std::uint64_t failed_ = 0;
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
