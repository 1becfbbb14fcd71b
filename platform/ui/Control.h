#pragma once
// A view that sends actions for touch events: a tap that ends inside sends
// TouchUpInside, a change of value ValueChanged. Tap recognisers of the
// control's ancestors do not take touches that begin on an enabled control,
// as on the platform. Main thread only.

#include "platform/ui/View.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace ui {

enum ControlEvents : std::uint32_t {
    ControlEventTouchDown = 1 << 0,
    ControlEventTouchUpInside = 1 << 6,
    ControlEventTouchUpOutside = 1 << 7,
    ControlEventTouchCancel = 1 << 8,
    ControlEventValueChanged = 1 << 12,
};

enum ControlState : std::uint32_t {
    ControlStateNormal = 0,
    ControlStateHighlighted = 1 << 0,
    ControlStateDisabled = 1 << 1,
    ControlStateSelected = 1 << 2,
};

class Control : public View {
public:
    using Action = std::function<void(Control& sender)>;
    using View::View;

    void addTarget(Action action, std::uint32_t events) { targets_.push_back({std::move(action), events}); }
    // The member form holds the target weakly.
    template <class T, class S>
    void addTarget(const std::shared_ptr<T>& target, void (T::*action)(S&), std::uint32_t events)
    {
        std::weak_ptr<T> weak = target;
        addTarget([weak, action](Control& c) {
            if (auto t = weak.lock())
                if (auto* s = dynamic_cast<S*>(&c))
                    ((*t).*action)(*s);
        }, events);
    }
    void removeAllTargets() { targets_.clear(); }
    void sendActionsForControlEvents(std::uint32_t events);

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h);
    bool isSelected() const { return selected_; }
    void setSelected(bool s);
    std::uint32_t state() const;

    void touchesBegan(const TouchSet&, const Event*) override;
    void touchesMoved(const TouchSet&, const Event*) override;
    void touchesEnded(const TouchSet&, const Event*) override;
    void touchesCancelled(const TouchSet&, const Event*) override;

protected:
    // A tap ended inside; the default sends TouchUpInside.
    virtual void tapped() { sendActionsForControlEvents(ControlEventTouchUpInside); }

private:
    struct Target { Action action; std::uint32_t events; };
    std::vector<Target> targets_;
    bool enabled_ = true;
    bool highlighted_ = false;
    bool selected_ = false;
    bool tracking_ = false;
};

} // namespace ui
