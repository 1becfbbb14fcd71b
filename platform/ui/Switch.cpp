/*
 * Draws an on/off switch with the painter and turns a tap into a state change followed by control
 * events. Both the tap and code go through setOn, which stores the state and asks for a redraw.
 */
#include "platform/ui/Switch.h"

#include "platform/ui/Painter.h"

#include <algorithm>

namespace ui {

Switch::Switch(const Rect& frame) : Control(frame.isEmpty() ? Rect{frame.origin, {51, 31}} : frame) {}

void Switch::setOn(bool on, bool)
{
    on_ = on;
    setNeedsDisplay();
}

void Switch::setOnTintColor(const Color& c)
{
    onTint_ = c;
    setNeedsDisplay();
}

void Switch::tapped()
{
    setOn(!on_);
    // Sent after the flip, so handlers that call isOn() read the new state.
    sendActionsForControlEvents(ControlEventValueChanged | ControlEventTouchUpInside);
}

void Switch::drawRect(Painter& painter, const Rect& rect)
{
    double h = std::min(rect.height(), 31.0), w = std::min(rect.width(), 51.0);
    Rect track{rect.minX(), rect.midY() - h / 2, w, h};
    painter.fillRoundedRect(track, h / 2, on_ ? onTint_ : Color{0.9, 0.9, 0.92, 1});
    double k = h - 4;
    // The knob keeps a 2-point margin: in a 51 by 31 track, k is 27 and the knob starts at x 2
    // when off and 22 when on.
    Rect knob{on_ ? track.maxX() - 2 - k : track.minX() + 2, track.minY() + 2, k, k};
    painter.drawShadow(knob.offsetBy(0, 1), k / 2, {0, 0, 0, 0.25}, 1.5);
    painter.fillEllipse(knob, Color::white());
}

} // namespace ui
