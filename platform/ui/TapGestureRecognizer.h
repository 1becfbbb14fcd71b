#pragma once
// A discrete tap: numberOfTouchesRequired fingers down together and lifted,
// numberOfTapsRequired times, without moving more than 10 points. Two taps
// must follow within 0.35 s.

#include "platform/ui/GestureRecognizer.h"

namespace ui {

class TapGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<TapGestureRecognizer> create() { return std::make_shared<TapGestureRecognizer>(); }

    int numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(int n) { tapsRequired_ = n; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int n) { touchesRequired_ = n; }

    void touchesBegan(const TouchSet&, const Event&) override;
    void touchesMoved(const TouchSet&, const Event&) override;
    void touchesEnded(const TouchSet&, const Event&) override;
    void touchesCancelled(const TouchSet&, const Event&) override;
    void reset() override;
    bool isDiscrete() const override { return true; }
    bool keepsWaiting() const override { return taps_ > 0; }

private:
    int tapsRequired_ = 1;
    int touchesRequired_ = 1;
    int taps_ = 0;
    std::size_t maxTouches_ = 0;
    std::vector<std::pair<long, Point>> starts_;
};

} // namespace ui
