#pragma once
// A continuous pan: begins once the touches' centroid has moved 10 points
// with between minimum and maximum touches down; changes with every move;
// ends when the touches are lifted. A touch beyond the maximum before the
// pan began makes it fail.

#include "platform/ui/GestureRecognizer.h"

#include <climits>
#include <deque>

namespace ui {

class PanGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<PanGestureRecognizer> create() { return std::make_shared<PanGestureRecognizer>(); }

    int minimumNumberOfTouches() const { return minTouches_; }
    void setMinimumNumberOfTouches(int n) { minTouches_ = n; }
    int maximumNumberOfTouches() const { return maxTouches_; }
    void setMaximumNumberOfTouches(int n) { maxTouches_ = n; }

    // Movement since the start (or the last setTranslation), in `view`'s coordinates.
    Point translationInView(const View* view) const;
    void setTranslation(Point translation, const View* view);
    // Points per second in `view`'s coordinates.
    Point velocityInView(const View* view) const;

    void touchesBegan(const TouchSet&, const Event&) override;
    void touchesMoved(const TouchSet&, const Event&) override;
    void touchesEnded(const TouchSet&, const Event&) override;
    void touchesCancelled(const TouchSet&, const Event&) override;
    void reset() override;

private:
    void rebase(Point before);
    Point delta(Point windowVector, const View* view) const;

    int minTouches_ = 1;
    int maxTouches_ = INT_MAX;
    Point start_;       // window coordinates of the centroid when translation was zero
    struct Sample { double time; Point p; };
    std::deque<Sample> samples_;
    Point velocity_;    // window coordinates
};

} // namespace ui
