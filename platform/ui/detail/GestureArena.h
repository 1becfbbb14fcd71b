#pragma once
// The recognisers of the touches in progress on one window, and the rules
// between them (see GestureRecognizer.h). Main thread only.

#include "platform/ui/GestureRecognizer.h"

#include <memory>
#include <vector>

namespace ui {

class GestureArena : public std::enable_shared_from_this<GestureArena> {
public:
    // Feeds one event: `changed` holds the touches whose phase is new.
    void process(const TouchSet& changed, const Event& event, bool windowHasTouches);
    // Called by GestureRecognizer::setState.
    void stateChanged(GestureRecognizer& r, GestureRecognizerState old);
    // Runs queued actions, releases or drops held touches, resets finished recognisers.
    void flush();

private:
    bool simultaneous(GestureRecognizer& a, GestureRecognizer& b) const;
    void recognised(GestureRecognizer& r);
    void failed(GestureRecognizer& r);
    void releaseHeldTouches();
    void resetFinished();

    std::vector<std::shared_ptr<GestureRecognizer>> active_;
    std::vector<std::weak_ptr<GestureRecognizer>> actions_;
    TouchSet held_;
    Event lastEvent_;
    bool windowHasTouches_ = false;
    bool flushing_ = false;
};

} // namespace ui
