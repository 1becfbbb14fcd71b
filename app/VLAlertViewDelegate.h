#pragma once
// Shows an alert whose buttons act and calls a block once with the pressed
// button's index, so callers need no delegate object of their own. The
// presenter keeps itself alive through its own callback from the showing until
// a button was pressed and the caller's block has run; then it detaches from
// the alert and goes. An alert dismissed without a press never calls the block
// (its presenter goes with the alert). Main thread only.

#include "platform/ui/AlertView.h"

#include <functional>
#include <memory>

class VLAlertViewDelegate final : public ui::AlertViewDelegate {
public:
    using Callback = std::function<void(long buttonIndex)>;

    static void showAlertView(const std::shared_ptr<ui::AlertView>& alertView, Callback withCallback);

    void alertViewClickedButtonAtIndex(ui::AlertView& alertView, long buttonIndex) override;
    const Callback& callback() const { return callback_; }
    void setCallback(Callback callback) { callback_ = std::move(callback); }

private:
    Callback callback_;
};
