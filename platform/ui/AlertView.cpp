/*
 * Runs a modal alert from show to dismissal, drawn as a box in a dimmed view over the key window.
 * A tap on a button, Escape and Return all end in pressed, which tells the delegate and then
 * dismisses. The titles are the model; the buttons are rebuilt from them, so one index serves
 * both. An alert must be owned by a shared_ptr before buttons are added or it is shown, since both
 * steps need pointers to itself.
 */
#include "platform/ui/AlertView.h"

#include "platform/ui/KeyCommand.h"
#include "platform/ui/Window.h"

#include <algorithm>

namespace ui {
namespace {

constexpr double kBoxWidth = 270;
constexpr double kPadding = 16;
constexpr double kButtonHeight = 44;

const Color kTint{0.0, 0.48, 1.0, 1};
const Color kHighlight{0.85, 0.9, 1.0, 1};

// Shown alerts, oldest first; the list keeps them alive while shown.
std::vector<std::shared_ptr<AlertView>>& shown()
{
    static std::vector<std::shared_ptr<AlertView>> alerts;
    return alerts;
}

} // namespace

std::shared_ptr<AlertView> AlertView::create(std::optional<std::string> title, std::optional<std::string> message,
                                             std::weak_ptr<AlertViewDelegate> delegate,
                                             std::optional<std::string> cancelButtonTitle,
                                             std::vector<std::string> otherButtonTitles)
{
    auto alert = std::make_shared<AlertView>();
    alert->setTitle(std::move(title));
    alert->setMessage(std::move(message));
    alert->setDelegate(std::move(delegate));
    if (cancelButtonTitle) {
        // Set before the button is added, because rebuildButtons compares against it to choose the
        // bold font. Adding this button first is what makes 0 its index.
        alert->cancelIndex_ = 0;
        alert->addButtonWithTitle(std::move(*cancelButtonTitle));
    }
    for (auto& t : otherButtonTitles) alert->addButtonWithTitle(std::move(t));
    return alert;
}

AlertView::AlertView()
    : box_(View::create()), titleLabel_(Label::create()), messageLabel_(Label::create())
{
    setBackgroundColor(Color::colorWithWhite(0, 0.4));
    setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    box_->setBackgroundColor(Color::colorWithWhite(0.97, 1));
    box_->layer()->setCornerRadius(12);
    box_->setClipsToBounds(true);
    titleLabel_->setFont(Font::boldSystemFontOfSize(17));
    messageLabel_->setFont(Font::systemFontOfSize(13));
    for (auto& l : {titleLabel_, messageLabel_}) {
        l->setTextAlignment(TextAlignment::Center);
        l->setNumberOfLines(0);
        box_->addSubview(l);
    }
    addSubview(box_);
}

void AlertView::setTitle(std::optional<std::string> title)
{
    title_ = std::move(title);
    titleLabel_->setText(title_);
    setNeedsLayout();
}

void AlertView::setMessage(std::optional<std::string> message)
{
    message_ = std::move(message);
    messageLabel_->setText(message_);
    setNeedsLayout();
}

long AlertView::addButtonWithTitle(std::string title)
{
    titles_.push_back(std::move(title));
    rebuildButtons();
    return long(titles_.size()) - 1;
}

std::optional<std::string> AlertView::buttonTitleAtIndex(long index) const
{
    if (index < 0 || index >= long(titles_.size())) return std::nullopt;
    return titles_[std::size_t(index)];
}

std::shared_ptr<Button> AlertView::buttonAtIndex(long index) const
{
    if (index < 0 || index >= long(buttons_.size())) return nullptr;
    return buttons_[std::size_t(index)];
}

// Recreates every button, so a pointer obtained earlier from buttonAtIndex no longer belongs to
// the alert once another title is added.
void AlertView::rebuildButtons()
{
    for (auto& b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    for (std::size_t i = 0; i < titles_.size(); ++i) {
        auto b = Button::create();
        b->setTitle(titles_[i]);
        b->setTitleColor(kTint);
        b->setTitleFont(long(i) == cancelIndex_ ? Font::boldSystemFontOfSize(17) : Font::systemFontOfSize(17));
        // A strong pointer would form a cycle, alert to button to handler to alert, and the alert
        // would never be freed.
        std::weak_ptr<Object> weak = weak_from_this();
        const long index = long(i);
        b->addTarget([weak, index](Control&) {
            if (auto self = std::static_pointer_cast<AlertView>(weak.lock())) self->pressed(index);
        }, ControlEventTouchUpInside);
        box_->addSubview(b);
        buttons_.push_back(b);
    }
    setNeedsLayout();
}

void AlertView::layoutSubviews()
{
    const double textWidth = kBoxWidth - 2 * kPadding;
    double y = kPadding;
    for (auto& l : {titleLabel_, messageLabel_}) {
        const bool has = l->text() && !l->text()->empty();
        l->setHidden(!has);
        if (!has) continue;
        const Size s = l->sizeThatFits({textWidth, 0});
        l->setFrame({kPadding, y, textWidth, s.height});
        y += s.height + 4;
    }
    // The last label left a gap of 4, which this widens to kPadding. With labels 20 and 30 high, y
    // runs 16, 40, 74 and becomes 86; two buttons then make the box 130 high.
    y += kPadding - 4;
    // Two buttons side by side (in index order), otherwise a column with the
    // cancel button last.
    const std::size_t n = buttons_.size();
    if (n == 2) {
        for (std::size_t i = 0; i < 2; ++i) buttons_[i]->setFrame({i * kBoxWidth / 2, y, kBoxWidth / 2, kButtonHeight});
        y += kButtonHeight;
    } else {
        // With the cancel button at 0 and two others, the order from the top is 1, 2, 0.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < n; ++i)
            if (long(i) != cancelIndex_) order.push_back(i);
        if (cancelIndex_ >= 0 && std::size_t(cancelIndex_) < n) order.push_back(std::size_t(cancelIndex_));
        for (std::size_t i : order) {
            buttons_[i]->setFrame({0, y, kBoxWidth, kButtonHeight});
            y += kButtonHeight;
        }
    }
    // The highlight is coloured during layout, which is why moving it asks for a new layout.
    for (std::size_t i = 0; i < n; ++i)
        buttons_[i]->setBackgroundColor(long(i) == highlighted_ ? kHighlight : Color::clear());
    box_->setBounds({0, 0, kBoxWidth, y});
    box_->setCenter({bounds().midX(), bounds().midY()});
}

void AlertView::show()
{
    if (visible_) return;
    Window* window = Window::keyWindow();
    if (!window) return;  // nothing to be modal over
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    visible_ = true;
    shown().push_back(self);
    setFrame(window->bounds());
    window->addSubview(self);
    // Read before becomeFirstResponder below changes the answer, and held weakly so that an open
    // alert does not keep another view alive.
    if (Responder* current = Responder::firstResponder(); current && current != this)
        previousFirstResponder_ = current->weak_from_this();
    // Return presses the cancel button until the highlight is moved. Without a cancel button the
    // first one is chosen, and -1 means there is nothing to press.
    highlighted_ = cancelIndex_ >= 0 ? cancelIndex_ : (buttons_.empty() ? -1 : 0);
    setNeedsLayout();
    becomeFirstResponder();
}

// Neither argument has an effect here. A call on a hidden alert returns at once, so the delegate
// may dismiss from its callback before pressed does.
void AlertView::dismissWithClickedButtonIndex(long, bool)
{
    if (!visible_) return;
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());  // the list may hold the last reference
    visible_ = false;
    auto& list = shown();
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    // Asked before resigning, which would change the answer. An alert that does not hold the keys,
    // such as one underneath another, leaves them where they are.
    const bool hadKeys = isFirstResponder();
    resignFirstResponder();
    removeFromSuperview();
    if (hadKeys) {
        // The keys go back to the newest alert still shown, else to whoever had them.
        if (!list.empty()) list.back()->becomeFirstResponder();
        else if (auto previous = std::dynamic_pointer_cast<Responder>(previousFirstResponder_.lock())) previous->becomeFirstResponder();
    }
    // Runs last, when the alert is off the list and the screen, so the handler may show it again.
    // Moving it to a local lets it install another handler without replacing the function being
    // run.
    if (auto handler = std::move(dismissHandler_)) handler();
}

// The delegate is called while the alert is still visible and listed; self keeps the object alive
// should the delegate drop other references.
void AlertView::pressed(long index)
{
    if (!visible_) return;
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    if (auto d = delegate_.lock()) d->alertViewClickedButtonAtIndex(*this, index);
    dismissWithClickedButtonIndex(index, true);
}

void AlertView::moveHighlight(long step)
{
    const long n = long(buttons_.size());
    if (n == 0) return;
    // Adding n keeps the left operand from going negative, where % would give a negative result:
    // from 0 with step -1 and three buttons, (0 - 1 + 3) % 3 is 2. An unset highlight counts as 0.
    highlighted_ = ((highlighted_ < 0 ? 0 : highlighted_) + step + n) % n;
    setNeedsLayout();
}

std::vector<KeyCommandPtr> AlertView::keyCommands()
{
    std::weak_ptr<Object> weak = weak_from_this();
    auto on = [weak](auto fn) {
        return [weak, fn](Responder&, const KeyCommand&) {
            if (auto self = std::static_pointer_cast<AlertView>(weak.lock())) fn(*self);
        };
    };
    return {
        KeyCommand::keyCommandWithInput(KeyInputEscape, 0, on([](AlertView& a) {
            if (a.cancelIndex_ >= 0) a.pressed(a.cancelIndex_);
        })),
        KeyCommand::keyCommandWithInput("\r", 0, on([](AlertView& a) {
            if (a.highlighted_ >= 0) a.pressed(a.highlighted_);
        })),
        KeyCommand::keyCommandWithInput(KeyInputRightArrow, 0, on([](AlertView& a) { a.moveHighlight(1); })),
        KeyCommand::keyCommandWithInput(KeyInputDownArrow, 0, on([](AlertView& a) { a.moveHighlight(1); })),
        KeyCommand::keyCommandWithInput("\t", 0, on([](AlertView& a) { a.moveHighlight(1); })),
        KeyCommand::keyCommandWithInput(KeyInputLeftArrow, 0, on([](AlertView& a) { a.moveHighlight(-1); })),
        KeyCommand::keyCommandWithInput(KeyInputUpArrow, 0, on([](AlertView& a) { a.moveHighlight(-1); })),
    };
}

// Returns a copy, so a caller can dismiss alerts while walking through it.
std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() { return shown(); }

} // namespace ui
