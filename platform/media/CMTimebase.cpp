/*
 * Provides a process-wide monotonic clock and timebases that run on a master clock at a settable
 * rate. A timebase stores an anchor and a rate and works out its time on each read, so no thread
 * has to advance it. The free functions check their arguments before they call the methods, which
 * do no checking themselves.
 */
#include "platform/media/CMTimebase.h"

#include <chrono>
#include <cmath>

namespace media {
namespace {

constexpr std::int32_t kNanoseconds = 1'000'000'000;

class HostTimeClock final : public CMClock {
public:
    CMTime time() const override
    {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        return CMTimeMake(ns.count(), kNanoseconds);
    }
};

} // namespace

CMClockRef CMClockGetHostTimeClock()
{
    // A function-local static is initialised once, even when several threads arrive together.
    static const CMClockRef clock = std::make_shared<HostTimeClock>();
    return clock;
}

CMTime CMClockGetTime(const CMClockRef& clock)
{
    return clock ? clock->time() : kCMTimeInvalid;
}

CMTimebase::CMTimebase(CMClockRef masterClock) : master_(std::move(masterClock))
{
    // The master clock is read at once, so it must not be null; CMTimebaseCreateWithMasterClock
    // refuses a null one first.
    clockAtAnchor_ = CMTimeGetSeconds(master_->time());
}

CMTime CMTimebase::time() const
{
    double now = CMTimeGetSeconds(master_->time());
    std::lock_guard lock(mutex_);
    return CMTimeMakeWithSeconds(anchorSeconds_ + rate_ * (now - clockAtAnchor_), kNanoseconds);
}

double CMTimebase::rate() const
{
    std::lock_guard lock(mutex_);
    return rate_;
}

void CMTimebase::setTime(CMTime time)
{
    double now = CMTimeGetSeconds(master_->time());
    std::lock_guard lock(mutex_);
    // The rate is left alone, so a running timebase runs on from the new time.
    anchorSeconds_ = CMTimeGetSeconds(time);
    clockAtAnchor_ = now;
}

void CMTimebase::setRate(double rate)
{
    double now = CMTimeGetSeconds(master_->time());
    std::lock_guard lock(mutex_);
    // The time gained at the old rate goes into the anchor before the rate changes, so the
    // timebase does not jump: anchored at 10 with rate 1, a change 4 seconds later re-anchors it
    // at 14.
    anchorSeconds_ += rate_ * (now - clockAtAnchor_);
    clockAtAnchor_ = now;
    rate_ = rate;
}

OSStatus CMTimebaseCreateWithMasterClock(const CMClockRef& masterClock, CMTimebaseRef* timebaseOut)
{
    if (!timebaseOut)
        return kCMInvalidParameterError;
    timebaseOut->reset();
    if (!masterClock)
        return kCMInvalidParameterError;
    *timebaseOut = std::make_shared<CMTimebase>(masterClock);
    return noErr;
}

OSStatus CMTimebaseSetTime(const CMTimebaseRef& timebase, CMTime time)
{
    if (!timebase || !time.valid)
        return kCMInvalidParameterError;
    timebase->setTime(time);
    return noErr;
}

OSStatus CMTimebaseSetRate(const CMTimebaseRef& timebase, double rate)
{
    if (!timebase || !std::isfinite(rate))
        return kCMInvalidParameterError;
    timebase->setRate(rate);
    return noErr;
}

CMTime CMTimebaseGetTime(const CMTimebaseRef& timebase)
{
    return timebase ? timebase->time() : kCMTimeInvalid;
}

double CMTimebaseGetRate(const CMTimebaseRef& timebase)
{
    return timebase ? timebase->rate() : 0.0;
}

} // namespace media
