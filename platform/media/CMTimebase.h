#pragma once
// The host time clock and timebases that run on it.
//
// The host clock is the system's monotonic clock in nanoseconds. A timebase
// maps its master clock's time to its own: time = anchor + rate × (clock −
// clock at anchor). Setting the time or the rate re-anchors it. A timebase
// may be read and changed from any thread.

#include "platform/media/CMBase.h"
#include "platform/media/CMTime.h"

#include <memory>
#include <mutex>

namespace media {

class CMClock {
public:
    virtual ~CMClock() = default;
    virtual CMTime time() const = 0;
};

using CMClockRef = std::shared_ptr<const CMClock>;

// The one host time clock of the process.
CMClockRef CMClockGetHostTimeClock();
CMTime CMClockGetTime(const CMClockRef& clock);

class CMTimebase {
public:
    explicit CMTimebase(CMClockRef masterClock);

    const CMClockRef& masterClock() const { return master_; }
    CMTime time() const;
    double rate() const;
    void setTime(CMTime time);
    void setRate(double rate);

private:
    CMClockRef master_;
    mutable std::mutex mutex_;
    double anchorSeconds_ = 0.0;  // timebase time at the anchor
    double clockAtAnchor_ = 0.0;  // master time at the anchor, seconds
    double rate_ = 0.0;
};

using CMTimebaseRef = std::shared_ptr<CMTimebase>;

// A new timebase at time 0 and rate 0 on `masterClock`.
OSStatus CMTimebaseCreateWithMasterClock(const CMClockRef& masterClock, CMTimebaseRef* timebaseOut);
OSStatus CMTimebaseSetTime(const CMTimebaseRef& timebase, CMTime time);
OSStatus CMTimebaseSetRate(const CMTimebaseRef& timebase, double rate);
CMTime CMTimebaseGetTime(const CMTimebaseRef& timebase);
double CMTimebaseGetRate(const CMTimebaseRef& timebase);

} // namespace media
