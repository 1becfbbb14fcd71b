#pragma once
// Alert views: a title, a message and buttons, drawn modal over the key
// window in our own look.
//
// Buttons are numbered in the order they were added: the cancel button, when
// there is one, is 0, the other buttons follow (1, 2, ...). A press -- a tap
// or click on a button, Escape for the cancel button, Return for the
// highlighted button (the arrow keys and Tab move the highlight) -- calls the
// delegate's alertViewClickedButtonAtIndex with the index and then dismisses
// the alert; dismissWithClickedButtonIndex dismisses without asking the
// delegate. The alert holds its delegate weakly. Several alerts may be open at
// once: each covers the window, the newest on top, and takes the keys while it
// is shown (the first responder before it gets them back). A shown alert
// keeps itself alive until it is dismissed. Main thread only.

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

class AlertView;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(AlertView& alertView, long buttonIndex) = 0;
};

class AlertView : public View {
public:
    static std::shared_ptr<AlertView> create(std::optional<std::string> title, std::optional<std::string> message,
                                             std::weak_ptr<AlertViewDelegate> delegate,
                                             std::optional<std::string> cancelButtonTitle,
                                             std::vector<std::string> otherButtonTitles = {});
    AlertView();

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title);
    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::optional<std::string> message);
    std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<AlertViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // Returns the new button's index.
    long addButtonWithTitle(std::string title);
    long numberOfButtons() const { return long(titles_.size()); }
    std::optional<std::string> buttonTitleAtIndex(long index) const;
    long cancelButtonIndex() const { return cancelIndex_; }
    // The button drawn for an index (tests press it), nullptr when out of range.
    std::shared_ptr<Button> buttonAtIndex(long index) const;

    void show();
    void dismissWithClickedButtonIndex(long buttonIndex, bool animated);
    // Runs once each time the alert leaves the screen, after a press or not.
    void setDismissHandler(std::function<void()> handler) { dismissHandler_ = std::move(handler); }
    bool isVisible() const { return visible_; }

    // The alerts shown now, oldest first.
    static std::vector<std::shared_ptr<AlertView>> visibleAlerts();

    bool canBecomeFirstResponder() const override { return true; }
    std::vector<KeyCommandPtr> keyCommands() override;
    void layoutSubviews() override;

private:
    void pressed(long index);
    void moveHighlight(long step);
    void rebuildButtons();

    std::optional<std::string> title_, message_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    std::vector<std::string> titles_;
    long cancelIndex_ = -1;
    long highlighted_ = -1;
    bool visible_ = false;
    ViewPtr box_;
    std::shared_ptr<Label> titleLabel_, messageLabel_;
    std::vector<std::shared_ptr<Button>> buttons_;
    std::weak_ptr<Object> previousFirstResponder_;
    std::function<void()> dismissHandler_;
};

} // namespace ui
