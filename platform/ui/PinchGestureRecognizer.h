#pragma once
// A continuous two-finger pinch: begins once the fingers' distance has
// changed by a few points; scale is the distance relative to the start (or
// to the last setScale()).

#include "platform/ui/GestureRecognizer.h"

namespace ui {

class PinchGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<PinchGestureRecognizer> create() { return std::make_shared<PinchGestureRecognizer>(); }

    double scale() const { return scale_; }
    void setScale(double s);
    // Scale per second.
    double velocity() const { return velocity_; }

    void touchesBegan(const TouchSet&, const Event&) override;
    void touchesMoved(const TouchSet&, const Event&) override;
    void touchesEnded(const TouchSet&, const Event&) override;
    void touchesCancelled(const TouchSet&, const Event&) override;
    void reset() override;

private:
    double distance() const;

    double scale_ = 1;
    double baseScale_ = 1;
    double baseDistance_ = 0;
    double velocity_ = 0;
    double lastTime_ = 0;
};

} // namespace ui
