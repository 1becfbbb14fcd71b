/*
 * Turns a touch sequence into control events. A touch that begins while enabled starts tracking,
 * moves update the highlight, and the end or a cancellation stops tracking before the closing
 * event goes out. Without tracking, the later touch calls do nothing.
 */
#include "platform/ui/Control.h"

namespace ui {

void Control::sendActionsForControlEvents(std::uint32_t events)
{
    // Holds a reference so the control outlives the loop even if an action drops its last owner.
    auto keep = shared_from_this();
    // Iterates over a copy, since an action may add or remove targets; such changes count from the
    // next send.
    for (auto& t : std::vector<Target>(targets_))
        if (t.events & events)
            t.action(*this);
}

void Control::setEnabled(bool e)
{
    enabled_ = e;
    setNeedsDisplay();
}

void Control::setHighlighted(bool h)
{
    highlighted_ = h;
    setNeedsDisplay();
}

void Control::setSelected(bool s)
{
    selected_ = s;
    setNeedsDisplay();
}

std::uint32_t Control::state() const
{
    std::uint32_t s = ControlStateNormal;
    if (highlighted_)
        s |= ControlStateHighlighted;
    if (!enabled_)
        s |= ControlStateDisabled;
    if (selected_)
        s |= ControlStateSelected;
    return s;
}

void Control::touchesBegan(const TouchSet&, const Event*)
{
    if (!enabled_)
        return;
    tracking_ = true;
    setHighlighted(true);
    sendActionsForControlEvents(ControlEventTouchDown);
}

void Control::touchesMoved(const TouchSet& touches, const Event*)
{
    if (!tracking_ || touches.empty())
        return;
    // The negative inset widens the bounds: a control 100 wide stays highlighted for x from -40 up
    // to, but not including, 140.
    setHighlighted(bounds().insetBy(-40, -40).contains(touches.front()->locationInView(this)));
}

void Control::touchesEnded(const TouchSet& touches, const Event*)
{
    if (!tracking_)
        return;
    tracking_ = false;
    setHighlighted(false);
    // The platform counts a release up to about 40 points outside as inside.
    bool inside = !touches.empty() && bounds().insetBy(-40, -40).contains(touches.front()->locationInView(this));
    if (inside)
        tapped();
    else
        sendActionsForControlEvents(ControlEventTouchUpOutside);
}

void Control::touchesCancelled(const TouchSet&, const Event*)
{
    if (!tracking_)
        return;
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(ControlEventTouchCancel);
}

} // namespace ui
