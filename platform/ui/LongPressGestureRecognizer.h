#pragma once
// A continuous long press: numberOfTouchesRequired fingers held for
// minimumPressDuration without moving more than allowableMovement; then
// changes with every move until the fingers are lifted.

#include "platform/ui/GestureRecognizer.h"

namespace ui {

class LongPressGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<LongPressGestureRecognizer> create() { return std::make_shared<LongPressGestureRecognizer>(); }

    double minimumPressDuration() const { return minimumPressDuration_; }
    void setMinimumPressDuration(double s) { minimumPressDuration_ = s; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int n) { touchesRequired_ = n; }
    double allowableMovement() const { return allowableMovement_; }
    void setAllowableMovement(double d) { allowableMovement_ = d; }

    void touchesBegan(const TouchSet&, const Event&) override;
    void touchesMoved(const TouchSet&, const Event&) override;
    void touchesEnded(const TouchSet&, const Event&) override;
    void touchesCancelled(const TouchSet&, const Event&) override;
    void reset() override;

private:
    double minimumPressDuration_ = 0.5;
    int touchesRequired_ = 1;
    double allowableMovement_ = 10;
    std::vector<std::pair<long, Point>> starts_;
};

} // namespace ui
