/*
 * Decodes queued samples on one thread and publishes the converted pictures, either straight from
 * that thread or from a second one that waits for each picture's time. Work moves from queue_ to
 * decoded_ to picture_, all guarded by mutex_, and the threads sleep on changed_. A flush raises
 * epoch_, and a result that comes back under an older epoch is thrown away. present() runs on one
 * thread at a time, and handlers are called with the lock released.
 */
#include "platform/media/detail/DecodePipeline.h"

#include "platform/media/detail/FrameDecoder.h"
#include "platform/media/detail/PictureScaler.h"

#include <algorithm>

namespace media::detail {

using Clock = std::chrono::steady_clock;

namespace {

// The size a picture placed at `rect` is converted at.
PixelRect conversionSize(PixelRect rect, int maxSide)
{
    int longest = std::max(rect.width, rect.height);
    // A maxSide of 0 means no limit, and nothing is enlarged here.
    if (maxSide <= 0 || longest <= maxSide)
        return {0, 0, rect.width, rect.height};
    // With maxSide 960, a 1920 by 1080 rect is halved to 960 by 540. The lower bound of 1 keeps a
    // very thin picture from losing a side.
    double s = double(maxSide) / longest;
    return {0, 0, std::max(1, int(rect.width * s + 0.5)), std::max(1, int(rect.height * s + 0.5))};
}

// If either target side is 0, the picture keeps its own size at the origin.
PixelRect placement(int w, int h, int targetW, int targetH, AVLayerVideoGravity gravity)
{
    return targetW && targetH ? fitPicture(w, h, targetW, targetH, gravity) : PixelRect{0, 0, w, h};
}

} // namespace

struct DecodePipeline::Job {
    CMSampleBufferRef sample;
    Clock::time_point enqueued;
};

// A picture on its way to present(), with the epoch its decoding began under, so that a flush in
// between can be noticed.
struct DecodePipeline::Decoded {
    DecodedPicture picture;
    std::uint64_t epoch = 0;
    Clock::time_point enqueued;
    Clock::time_point decoded;
    CMTime presentationTimeStamp;
    bool immediately = true;
};

DecodePipeline::DecodePipeline()
{
    // Members are initialised before the constructor body runs, so the threads can use them from
    // their first step.
    decodeThread_ = std::thread([this] { decodeLoop(); });
    presentThread_ = std::thread([this] { presentLoop(); });
}

DecodePipeline::~DecodePipeline()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that no thread can test it and then miss the notification. Queued
        // samples are dropped, but a decode or conversion under way is finished before the joins
        // return. A handler running on either thread must not destroy the pipeline, as a thread
        // cannot join itself.
        stopping_ = true;
    }
    changed_.notify_all();
    decodeThread_.join();
    presentThread_.join();
}

// With several threads enqueueing the answer may be out of date at once; enqueue() checks again
// under its own lock.
bool DecodePipeline::isReady() const
{
    std::lock_guard lock(mutex_);
    return queue_.size() < kMaxQueuedSamples;
}

bool DecodePipeline::enqueue(CMSampleBufferRef sample)
{
    if (!sample)
        return false;
    {
        std::lock_guard lock(mutex_);
        // A full queue refuses the sample instead of blocking the caller; the ready handler is
        // called once a slot has opened.
        if (queue_.size() >= kMaxQueuedSamples)
            return false;
        queue_.push_back(std::make_shared<Job>(Job{std::move(sample), Clock::now()}));
    }
    changed_.notify_all();
    return true;
}

void DecodePipeline::flush(bool removeImage)
{
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        // Clearing the lists does not reach the sample being decoded or the picture being
        // converted; the new epoch makes those be dropped when they are done.
        ++epoch_;
        queue_.clear();
        decoded_.clear();
        if (removeImage && picture_) {
            picture_.reset();
            drawn_ = true;
            removed = true;
        }
    }
    changed_.notify_all();
    if (removed)
        notifyPictureChanged();
}

void DecodePipeline::setTarget(int width, int height, AVLayerVideoGravity gravity, int maxSide)
{
    // New values count from the next conversion on; the picture already published is not converted
    // again.
    std::lock_guard lock(mutex_);
    targetWidth_ = std::max(0, width);
    targetHeight_ = std::max(0, height);
    maxSide_ = std::max(0, maxSide);
    gravity_ = gravity;
}

void DecodePipeline::setTimebase(CMTimebaseRef timebase)
{
    {
        std::lock_guard lock(mutex_);
        timebase_ = std::move(timebase);
    }
    // A thread may be sleeping towards a time worked out on the old timebase.
    changed_.notify_all();
}

CMTimebaseRef DecodePipeline::timebase() const
{
    std::lock_guard lock(mutex_);
    return timebase_;
}

void DecodePipeline::pictureDrawn(const VideoPicture* picture)
{
    {
        std::lock_guard lock(mutex_);
        // The first report turns pacing on, after which overtaken pictures are dropped instead of
        // each one being shown.
        paced_ = true;
        // A late report about an older picture does not count, since the current one has still to
        // be painted.
        if (!picture_ || picture == picture_.get())
            drawn_ = true;
    }
    changed_.notify_all();
}

VideoPictureRef DecodePipeline::picture() const
{
    std::lock_guard lock(mutex_);
    return picture_;
}

std::uint64_t DecodePipeline::presentedCount() const
{
    std::lock_guard lock(mutex_);
    return presented_;
}

std::uint64_t DecodePipeline::failedCount() const
{
    std::lock_guard lock(mutex_);
    return failed_;
}

std::uint64_t DecodePipeline::skippedCount() const
{
    std::lock_guard lock(mutex_);
    return skipped_;
}

PresentedFrame DecodePipeline::lastPresented() const
{
    std::lock_guard lock(mutex_);
    return last_;
}

bool DecodePipeline::waitForPresentedCount(std::uint64_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // flush() leaves presented_ alone, so the count covers the pipeline's whole life.
    return changed_.wait_for(lock, timeout, [&] { return presented_ >= count; });
}

// Decoded pictures that may not be converted yet do not stand in the way of idleness, or
// waitUntilIdle() would last as long as they are held back.
bool DecodePipeline::idleLocked() const
{
    return queue_.empty() && !decoding_ && !presenting_ && (decoded_.empty() || !mayConvertLocked());
}

bool DecodePipeline::waitUntilIdle(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return idleLocked(); });
}

void DecodePipeline::setPictureChangedHandler(std::function<void()> handler)
{
    std::lock_guard lock(mutex_);
    pictureChanged_ = std::move(handler);
}

void DecodePipeline::setPresentedHandler(std::function<void(const PresentedFrame&)> handler)
{
    std::lock_guard lock(mutex_);
    presentedHandler_ = std::move(handler);
}

void DecodePipeline::setReadyHandler(std::function<void()> handler)
{
    std::lock_guard lock(mutex_);
    readyHandler_ = std::move(handler);
}

// The handler is copied out and called unlocked, because mutex_ is not recursive and the handler
// may call back into the pipeline.
void DecodePipeline::notifyPictureChanged()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = pictureChanged_;
    }
    if (handler)
        handler();
}

double DecodePipeline::secondsUntilDueLocked(const Decoded& decoded) const
{
    if (decoded.immediately || !timebase_ || !CMTIME_IS_VALID(decoded.presentationTimeStamp))
        return 0;
    // A picture 2 seconds ahead on a timebase of rate 2 is due in 1 second.
    double ahead = CMTimeGetSeconds(decoded.presentationTimeStamp) - CMTimeGetSeconds(timebase_->time());
    if (ahead <= 0)
        return 0;
    double rate = timebase_->rate();
    // A stopped timebase may start at any moment: look again soon.
    return rate > 0 ? ahead / rate : 0.05;
}

void DecodePipeline::dropOvertakenLocked()
{
    std::size_t newestDue = decoded_.size();
    // Looks from the back for the newest picture that is due and drops those before it. If the
    // first three of five are due, two are dropped and the third becomes the front; if none or
    // only the first is due, nothing is dropped.
    for (std::size_t i = decoded_.size(); i-- > 0;)
        if (secondsUntilDueLocked(*decoded_[i]) <= 0) {
            newestDue = i;
            break;
        }
    if (newestDue == decoded_.size() || newestDue == 0)
        return;
    skipped_ += newestDue;
    decoded_.erase(decoded_.begin(), decoded_.begin() + std::ptrdiff_t(newestDue));
}

void DecodePipeline::decodeLoop()
{
    // The decoders are used on this thread alone and so need no lock.
    H264Decoder h264;
    JpegDecoder jpeg;
    // Converts only a picture that comes alone, which the next paint waits
    // for and nothing overlaps: as many slices at once as help.
    PictureScaler scaler(4);
    std::uint64_t decoderEpoch = 0;
    for (;;) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        std::shared_ptr<Job> job = std::move(queue_.front());
        queue_.pop_front();
        decoding_ = true;
        // Copied while locked, since decoding runs unlocked and these may change meanwhile.
        std::uint64_t epoch = epoch_;
        int targetW = targetWidth_, targetH = targetHeight_, maxSide = maxSide_;
        AVLayerVideoGravity gravity = gravity_;
        std::function<void()> ready = readyHandler_;
        lock.unlock();
        // The slot is already free, so the handler can enqueue the next sample at once.
        if (ready)
            ready();

        // Flushing here and not in flush() keeps the decoder to this thread. JPEG pictures do not
        // depend on one another, so that decoder has nothing to forget.
        if (epoch != decoderEpoch) {
            h264.flush();
            decoderEpoch = epoch;
        }
        auto decoded = std::make_shared<Decoded>();
        const CMSampleBuffer& sample = *job->sample;
        const CMVideoFormatDescription* format = sample.formatDescription().get();
        const CMBlockBufferRef& block = sample.dataBuffer();
        bool ok = false;
        // A sample without format or data, or with a count other than one, leaves ok false and is
        // treated as a failed decode.
        if (format && block && sample.numSamples() == 1) {
            std::size_t size = sample.sampleSizes().empty() ? block->dataLength() : sample.sampleSizes().front();
            if (format->codecType() == kCMVideoCodecType_H264) {
                ok = h264.decode(*format, block->data(), size, decoded->picture);
            } else if (format->codecType() == kCMVideoCodecType_JPEG) {
                // The callback turns the JPEG's own size into the size it would be shown at under
                // the target copied above; present() works the size out again from the target of
                // that moment.
                ok = jpeg.decode(block->data(), size,
                                 [&](int w, int h) {
                                     return conversionSize(placement(w, h, targetW, targetH, gravity), maxSide);
                                 },
                                 decoded->picture);
            }
        }
        decoded->epoch = epoch;
        decoded->enqueued = job->enqueued;
        decoded->decoded = Clock::now();
        decoded->presentationTimeStamp = sample.presentationTimeStamp();
        decoded->immediately = sample.attachment(kCMSampleAttachmentKey_DisplayImmediately);
        job.reset();  // the sample is done with

        lock.lock();
        // Nothing else to decode, nothing ahead of it and the window ready for
        // it: convert it here and spare a hand-over to the present thread.
        if (ok && epoch == epoch_ && queue_.empty() && decoded_.empty() && !presenting_ && mayConvertLocked() &&
            secondsUntilDueLocked(*decoded) <= 0) {
            // Both flags change under one lock, so waitUntilIdle() sees no gap between them.
            // decoded_ is empty and only this thread fills it, so presentLoop() cannot start a
            // second present() meanwhile.
            decoding_ = false;
            presenting_ = true;
            present(lock, std::move(decoded), scaler);
            continue;
        }
        if (ok) {
            // While a window paces the pictures, one overtaken is dropped
            // unconverted. Otherwise every picture is shown, and this waits
            // for room; so it does behind pictures waiting for their time.
            // The wait looks at the clock now and then: time makes a picture
            // due without anyone saying so.
            for (;;) {
                // A picture from before a flush is dropped here and counted as neither failed nor
                // skipped.
                if (stopping_ || epoch != epoch_)
                    break;
                if (paced_) {
                    // The picture is added first so that it can overtake the ones before it. If
                    // the list is then still over its limit, the picture is taken back and waits
                    // for the next round.
                    decoded_.push_back(std::move(decoded));
                    dropOvertakenLocked();
                    if (decoded_.size() <= kMaxDecodedPictures)
                        break;
                    decoded = std::move(decoded_.back());
                    decoded_.pop_back();
                } else if (decoded_.size() < kMaxDecodedPictures) {
                    decoded_.push_back(std::move(decoded));
                    break;
                }
                changed_.wait_for(lock, std::chrono::milliseconds(20));
            }
        } else if (epoch == epoch_) {
            ++failed_;
        }
        // decoding_ stays true during the wait for room, so the pipeline does not look idle while
        // a picture is still held here.
        decoding_ = false;
        lock.unlock();
        changed_.notify_all();
    }
}

void DecodePipeline::presentLoop()
{
    // Its conversions overlap decoding, which they would slow down if they
    // took every core.
    PictureScaler scaler(2);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_)
            return;
        if (decoded_.empty() || !mayConvertLocked()) {
            changed_.wait(lock);
            continue;
        }
        if (paced_)
            dropOvertakenLocked();
        // Without the display-immediately mark a picture waits for its time
        // on the control timebase; a flush ends the wait.
        double wait = secondsUntilDueLocked(*decoded_.front());
        if (wait > 0) {
            // Changing the time or rate of the timebase itself does not notify changed_, so the
            // wait is cut to 50 ms at most and the due time worked out afresh.
            changed_.wait_for(lock, std::chrono::duration<double>(std::min(wait, 0.05)));
            continue;
        }
        std::shared_ptr<Decoded> decoded = std::move(decoded_.front());
        decoded_.pop_front();
        presenting_ = true;
        changed_.notify_all();  // room for the decode thread
        present(lock, std::move(decoded), scaler);
    }
}

// Expects the lock held and presenting_ set by the caller, and returns with the lock held again.
// It lets go of the lock twice, for the conversion and for the handlers.
void DecodePipeline::present(std::unique_lock<std::mutex>& lock, std::shared_ptr<Decoded> decoded,
                             PictureScaler& scaler)
{
    int targetW = targetWidth_, targetH = targetHeight_, maxSide = maxSide_;
    AVLayerVideoGravity gravity = gravity_;
    lock.unlock();

    int w = decoded->picture.sourceWidth, h = decoded->picture.sourceHeight;
    PixelRect rect = placement(w, h, targetW, targetH, gravity);
    PixelRect size = conversionSize(rect, maxSide);
    std::shared_ptr<VideoPicture> picture = scaler.scale(decoded->picture, size.width, size.height);
    if (picture) {
        // rect is in target pixels while the picture may be smaller: a place of 1920 by 1080 with
        // maxSide 960 holds 960 by 540 pixels.
        picture->rect = rect;
        picture->targetWidth = targetW ? targetW : w;
        picture->targetHeight = targetH ? targetH : h;
        picture->gravity = gravity;
        picture->sourceWidth = w;
        picture->sourceHeight = h;
    }
    decoded->picture = {};  // hands the decoder's frame back before waiting again

    PresentedFrame presented;
    std::function<void()> changedHandler;
    std::function<void(const PresentedFrame&)> presentedHandler;
    lock.lock();
    bool shown = false;
    // After a flush during the conversion the picture is neither shown nor counted.
    if (decoded->epoch == epoch_) {
        if (picture) {
            picture_ = std::move(picture);
            // The new picture still has to be painted; pictureDrawn() sets this back.
            drawn_ = false;
            ++presented_;
            last_ = PresentedFrame{presented_, decoded->enqueued, decoded->decoded, Clock::now(),
                                   decoded->presentationTimeStamp, picture_->sourceWidth,
                                   picture_->sourceHeight};
            // The handlers run unlocked, so they get a copy that later changes to last_ cannot
            // touch.
            presented = last_;
            changedHandler = pictureChanged_;
            presentedHandler = presentedHandler_;
            shown = true;
        } else {
            ++failed_;
        }
    }
    lock.unlock();
    changed_.notify_all();
    if (shown) {
        if (changedHandler)
            changedHandler();
        if (presentedHandler)
            presentedHandler(presented);
    }
    // Only now may the next picture be presented (on either thread), so that
    // the handlers see the pictures in order and idle means they have run.
    lock.lock();
    presenting_ = false;
    changed_.notify_all();
}

} // namespace media::detail
