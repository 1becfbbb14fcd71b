/*
 * Arbitrates between the gesture recognisers that watch the same touches and decides what the
 * touched views get to see. Recognisers see each change first; their state changes come back
 * through stateChanged(), which lets a recognition stand, fails it or parks it until another
 * recogniser has failed. Views are served next, since a touch may by then be taken or held back.
 * Last, flush() runs the queued actions, hands over held touches and resets finished recognisers.
 */
#include "platform/ui/detail/GestureArena.h"

#include "platform/ui/View.h"

#include <algorithm>

namespace ui {

namespace {

using State = GestureRecognizerState;

// States that still accept touches; after Ended, Cancelled or Failed a recogniser gets none until
// reset() makes it Possible again.
bool live(State s) { return s == State::Possible || s == State::Began || s == State::Changed; }
bool inProgress(State s) { return s == State::Began || s == State::Changed; }

void deliver(void (Responder::*method)(const TouchSet&, const Event*), const TouchPtr& t, const Event& e)
{
    if (View* v = t->view())
        (v->*method)(TouchSet{t}, &e);
}

} // namespace

bool Touch::listsRecognizer(const GestureRecognizer* recognizer) const
{
    for (auto& w : recognizers_)
        if (w.lock().get() == recognizer)
            return true;
    return false;
}

// `windowHasTouches` tells whether fingers remain down after this event; while it is true, no
// recogniser is reset.
void GestureArena::process(const TouchSet& changed, const Event& event, bool windowHasTouches)
{
    lastEvent_ = event;
    for (auto& t : changed) {
        if (t->phase_ != TouchPhase::Began)
            continue;
        for (auto& w : t->recognizers_) {
            auto r = w.lock();
            if (r && std::find(active_.begin(), active_.end(), r) == active_.end()) {
                // Without this link setState() would change the state with no arbitration and
                // queue no action.
                r->arena_ = weak_from_this();
                active_.push_back(r);
            }
        }
    }

    // Iterates over a copy because a touch handler can call setEnabled(), whose flush may erase
    // entries from active_.
    for (auto& r : std::vector(active_)) {
        TouchSet began, moved, ended, cancelled;
        for (auto& t : changed) {
            if (!t->listsRecognizer(r.get()))
                continue;
            switch (t->phase_) {
            case TouchPhase::Began: began.push_back(t); break;
            case TouchPhase::Moved: case TouchPhase::Stationary: moved.push_back(t); break;
            case TouchPhase::Ended: ended.push_back(t); break;
            case TouchPhase::Cancelled: cancelled.push_back(t); break;
            }
        }
        // State and enabled flag are read again before each phase, so a recogniser that fails in
        // touchesBegan() gets nothing further from this event.
        if (!began.empty() && live(r->state()) && r->isEnabled())
            r->touchesBegan(began, event);
        if (!moved.empty() && live(r->state()) && r->isEnabled())
            r->touchesMoved(moved, event);
        if (!ended.empty() && live(r->state()) && r->isEnabled())
            r->touchesEnded(ended, event);
        if (!cancelled.empty() && live(r->state()) && r->isEnabled())
            r->touchesCancelled(cancelled, event);
    }

    // The views get what no recogniser holds back or took.
    for (auto& t : changed) {
        // A taken touch is over for its view, which got touchesCancelled in recognised() if it had
        // seen the touch begin.
        if (t->takenByRecognizer_)
            continue;
        switch (t->phase_) {
        case TouchPhase::Began: {
            bool hold = false;
            // The recognisers have already seen this touch, so one that recognised or failed on it
            // no longer holds it back.
            for (auto& w : t->recognizers_)
                if (auto r = w.lock())
                    hold = hold || (r->delaysTouchesBegan() && r->state() == State::Possible);
            if (hold) {
                t->heldFromView_ = true;
                held_.push_back(t);
            } else {
                t->deliveredToView_ = true;
                deliver(&Responder::touchesBegan, t, event);
            }
            break;
        }
        case TouchPhase::Moved: case TouchPhase::Stationary:
            // Moves of a held touch are dropped; its end or cancellation is made up for in
            // releaseHeldTouches().
            if (t->deliveredToView_)
                deliver(&Responder::touchesMoved, t, event);
            break;
        case TouchPhase::Ended:
            if (t->deliveredToView_)
                deliver(&Responder::touchesEnded, t, event);
            break;
        case TouchPhase::Cancelled:
            if (t->deliveredToView_)
                deliver(&Responder::touchesCancelled, t, event);
            break;
        }
    }
    // Must be set before flush(), because resetFinished() reads it.
    windowHasTouches_ = windowHasTouches;
    flush();
}

bool GestureArena::simultaneous(GestureRecognizer& a, GestureRecognizer& b) const
{
    auto* da = a.delegate();
    auto* db = b.delegate();
    return (da && da->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(a, b)) ||
           (db && db->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(b, a));
}

// Called after state_ has been changed. Only a step from Possible to Began or Ended is arbitrated:
// the delegate may veto it, a required recogniser may postpone it, and a rival that got there
// first makes it fail. States are written directly here, since setState() would re-enter this
// method.
void GestureArena::stateChanged(GestureRecognizer& r, State old)
{
    State now = r.state_;
    bool recognition = old == State::Possible && (now == State::Began || now == State::Ended);
    if (recognition) {
        if (auto* d = r.delegate(); d && !d->gestureRecognizerShouldBegin(r)) {
            r.state_ = State::Failed;
            failed(r);
            return;
        }
        for (auto& w : r.mustFail_) {
            auto other = w.lock();
            if (other && other->state() == State::Possible &&
                std::find(active_.begin(), active_.end(), other) != active_.end()) {
                // Parks the recognition: the recogniser looks Possible again and failed() later
                // replays pendingState_. A single tap that requires a double tap to fail waits
                // here while the double tap is Possible.
                r.pendingRecognition_ = true;
                r.pendingState_ = now;
                r.state_ = State::Possible;
                return;
            }
        }
        for (auto& q : active_) {
            if (q.get() == &r)
                continue;
            // A continuous gesture claims the touches only while in progress, a discrete one from
            // Ended until its reset.
            bool claimed = inProgress(q->state()) || (q->state() == State::Ended && q->isDiscrete());
            if (claimed && !simultaneous(r, *q)) {
                r.state_ = State::Failed;
                failed(r);
                return;
            }
        }
        recognised(r);
        return;
    }
    // Later steps of a gesture already under way need no arbitration, just an action.
    if (now == State::Changed || now == State::Ended || now == State::Cancelled)
        actions_.push_back(r.weak_from_this());
    if (now == State::Failed)
        failed(r);
}

void GestureArena::recognised(GestureRecognizer& r)
{
    actions_.push_back(r.weak_from_this());
    for (auto& q : std::vector(active_)) {
        if (q.get() == &r || q->state() != State::Possible || simultaneous(r, *q))
            continue;
        State old = q->state_;
        // Goes through stateChanged() so that failed() runs and recognisers waiting for this one
        // are looked at again.
        q->state_ = State::Failed;
        stateChanged(*q, old);
    }
    if (r.cancelsTouchesInView()) {
        for (auto& t : r.touches_) {
            if (t->takenByRecognizer_)
                continue;
            // Takes the touch away from the view. The view gets a cancel only if it saw the touch
            // begin; a touch still held never reaches it.
            t->takenByRecognizer_ = true;
            if (t->deliveredToView_) {
                t->deliveredToView_ = false;
                deliver(&Responder::touchesCancelled, t, lastEvent_);
            }
        }
    }
}

// Looks at every parked recogniser again, not just those that named `r`. One that still has a
// Possible requirement keeps waiting. Otherwise it fails if a requirement did anything but fail,
// or else takes up its pendingState_: the single tap goes to Ended once the double tap has Failed,
// but to Failed if the double tap reached Ended.
void GestureArena::failed(GestureRecognizer& r)
{
    // Recognisers waiting for this one to fail may go ahead now.
    for (auto& q : std::vector(active_)) {
        if (!q->pendingRecognition_)
            continue;
        bool waiting = false, blocked = false;
        for (auto& w : q->mustFail_) {
            auto other = w.lock();
            if (!other)
                continue;
            waiting = waiting || other->state() == State::Possible;
            blocked = blocked || (other->state() != State::Failed && other->state() != State::Possible);
        }
        (void)r;
        if (waiting)
            continue;
        // Cleared before stateChanged(), which can come back into this method and would otherwise
        // replay the same recognition.
        q->pendingRecognition_ = false;
        State target = blocked ? State::Failed : q->pendingState_;
        q->state_ = target;
        // Repeats the whole arbitration, as another recogniser may have claimed the touches during
        // the wait.
        stateChanged(*q, State::Possible);
    }
}

// Hands held touches to their views once no delaying recogniser is still Possible; those taken
// meanwhile are dropped without a call.
void GestureArena::releaseHeldTouches()
{
    for (auto it = held_.begin(); it != held_.end();) {
        auto& t = *it;
        bool hold = false;
        for (auto& w : t->recognizers_)
            if (auto r = w.lock())
                hold = hold || (r->delaysTouchesBegan() && r->state() == State::Possible && !t->takenByRecognizer_);
        if (hold) {
            ++it;
            continue;
        }
        t->heldFromView_ = false;
        if (!t->takenByRecognizer_) {
            t->deliveredToView_ = true;
            deliver(&Responder::touchesBegan, t, lastEvent_);
            // The finger may have lifted during the hold, so the view gets began and ended back to
            // back, as for a quick tap.
            if (t->phase_ == TouchPhase::Ended)
                deliver(&Responder::touchesEnded, t, lastEvent_);
            else if (t->phase_ == TouchPhase::Cancelled)
                deliver(&Responder::touchesCancelled, t, lastEvent_);
        }
        it = held_.erase(it);
    }
}

// Returns recognisers to Possible once all fingers are up, so one that failed stays out for the
// rest of the touch sequence. A Possible one stays enrolled while it has touches, a parked
// recognition or keepsWaiting(), as between the taps of a double tap.
void GestureArena::resetFinished()
{
    if (windowHasTouches_)
        return;
    for (auto it = active_.begin(); it != active_.end();) {
        auto& r = *it;
        if (!live(r->state()) || (r->state() == State::Possible && r->touches_.empty() && !r->pendingRecognition_ &&
                                  !r->keepsWaiting())) {
            r->reset();
            r->arena_.reset();
            it = active_.erase(it);
        } else {
            ++it;
        }
    }
    if (active_.empty())
        held_.clear();
}

void GestureArena::flush()
{
    // An action may call setEnabled(), which lands here again; the outer loop then picks up
    // whatever it queued.
    if (flushing_)
        return;
    flushing_ = true;
    while (!actions_.empty()) {
        auto actions = std::move(actions_);
        actions_.clear();
        for (auto& w : actions)
            if (auto r = w.lock())
                for (auto& a : std::vector(r->actions_))
                    a(*r);
    }
    releaseHeldTouches();
    resetFinished();
    flushing_ = false;
}

} // namespace ui
