#pragma once
// An on/off switch; a tap flips it and sends ValueChanged. setOn() from code
// sends nothing.

#include "platform/ui/Control.h"

namespace ui {

class Switch : public Control {
public:
    static std::shared_ptr<Switch> create(const Rect& frame = {}) { return std::make_shared<Switch>(frame); }
    explicit Switch(const Rect& frame = {});

    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);
    Color onTintColor() const { return onTint_; }
    void setOnTintColor(const Color& c);

    Size sizeThatFits(Size) const override { return {51, 31}; }
    void drawRect(Painter& painter, const Rect& rect) override;

protected:
    void tapped() override;

private:
    bool on_ = false;
    Color onTint_{0.3, 0.85, 0.39, 1};
};

} // namespace ui
