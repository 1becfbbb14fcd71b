/*
 * Draws the HUD's indicators, lays out its box and runs its showing and dismissal. Showing
 * attaches the HUD, lays it out at once and then starts the animation; dismissing plays the hide
 * and detaches the HUD at its end. Both work on a visible flag and a count of showings, which
 * delayed work compares with the count it captured to find out whether it is out of date. The
 * spinner redraws itself through a chain of clock callbacks that lasts as long as it is in a
 * window.
 */
#include "platform/components/ProgressHUD.h"

#include "platform/ui/Clock.h"
#include "platform/ui/Painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace components {
namespace {

constexpr double kIndicatorSide = 37;
constexpr double kPadding = 20;
constexpr double kSpacing = 10;
constexpr double kMinimumBox = 40;

ui::Color contentColor(HUDStyle style) { return style == HUDStyle::Dark ? ui::Color::white() : ui::Color::black(); }

ui::Color boxColor(HUDStyle style)
{
    switch (style) {
    case HUDStyle::ExtraLight: return ui::Color::colorWithWhite(0.95, 0.95);
    case HUDStyle::Light: return ui::Color::colorWithWhite(0.9, 0.9);
    case HUDStyle::Dark: break;
    }
    return ui::Color::colorWithWhite(0.1, 0.85);
}

// The mark colour follows the HUD the indicator sits in.
ui::Color markColor(const ui::View& v)
{
    // The nearest enclosing HUD decides; an indicator outside a HUD is drawn white.
    for (const ui::View* p = v.superview(); p; p = p->superview())
        if (auto* hud = dynamic_cast<const ProgressHUD*>(p)) return contentColor(hud->style());
    return ui::Color::white();
}

// A bar of `length` by `width` centred on `centre`, turned by `angle` radians.
void bar(ui::Painter& painter, ui::Point centre, double angle, double length, double width, double offset,
         const ui::Color& c)
{
    painter.save();
    painter.translate(centre.x, centre.y);
    const double cs = std::cos(angle), sn = std::sin(angle);
    // After the move to the centre and the turn, the x axis runs along the bar, so the offset
    // pushes it outward along its own direction. Length 9 at offset 12.5 covers 8 to 17 points
    // from the centre.
    painter.concat(ui::Transform{cs, sn, -sn, cs, 0, 0});
    painter.fillRoundedRect({offset - length / 2, -width / 2, length, width}, width / 2, c);
    painter.restore();
}

} // namespace

void HUDFadeZoomAnimation::show(ProgressHUD& hud)
{
    // The starting values are set outside the animation block, so that the change to full size and
    // opacity is what gets animated.
    hud.setAlpha(0);
    hud.boxView()->setTransform(ui::Transform::makeScale(0.5, 0.5));
    ui::View::animateWithDuration(duration(), 0, ui::AnimationOptionCurveEaseOut, [&hud] {
        hud.setAlpha(1);
        hud.boxView()->setTransform(ui::Transform::identity());
    });
}

void HUDFadeZoomAnimation::hide(ProgressHUD& hud, std::function<void()> done)
{
    ui::View::animateWithDuration(duration(), 0, ui::AnimationOptionCurveEaseIn, [&hud] {
        hud.setAlpha(0);
        hud.boxView()->setTransform(ui::Transform::makeScale(0.5, 0.5));
    }, [done = std::move(done)](bool) { if (done) done(); });
}

HUDIndicatorView::HUDIndicatorView() : ui::View({0, 0, kIndicatorSide, kIndicatorSide}) {}

void HUDSpinnerIndicatorView::drawRect(ui::Painter& painter, const ui::Rect& rect)
{
    // Twelve spokes; the bright one moves round once a second.
    const ui::Color c = markColor(*this);
    const ui::Point centre{rect.midX(), rect.midY()};
    // The lead comes from the clock, not from a counter, so late ticks skip spokes without slowing
    // the turn: half way through a second it is 6.
    const int lead = int(std::fmod(ui::clock().now(), 1.0) * 12);
    for (int i = 0; i < 12; ++i) {
        // Steps since the bright spoke passed this one; adding 12 keeps the value from going
        // negative. With lead 2, spoke 11 has age 3 and alpha 1 - 3/13, about 0.77. The oldest,
        // age 11, still keeps about 0.15.
        const int age = (lead - i + 12) % 12;
        bar(painter, centre, i * std::numbers::pi / 6 - std::numbers::pi / 2, 9, 3, 12.5,
            c.withAlpha(1.0 - age / 13.0));
    }
}

void HUDSpinnerIndicatorView::didMoveToWindow()
{
    // A tick may still be pending when the view leaves a window and comes back. The flag stops a
    // second chain from starting beside it.
    if (window() && !ticking_) {
        ticking_ = true;
        tick();
    }
}

// Each tick schedules the next one, a twelfth of a second later, which is one spoke's step.
// Outside a window the chain ends and clears the flag, so didMoveToWindow can start a new one. The
// weak reference lets the view go while a tick is pending.
void HUDSpinnerIndicatorView::tick()
{
    if (!window()) {
        ticking_ = false;
        return;
    }
    setNeedsDisplay();
    std::weak_ptr<ui::Object> weak = weak_from_this();
    ui::clock().schedule(1.0 / 12, [weak] {
        if (auto self = std::static_pointer_cast<HUDSpinnerIndicatorView>(weak.lock())) self->tick();
    });
}

void HUDErrorIndicatorView::drawRect(ui::Painter& painter, const ui::Rect& rect)
{
    const ui::Color c = markColor(*this);
    const ui::Point centre{rect.midX(), rect.midY()};
    bar(painter, centre, std::numbers::pi / 4, 30, 3.5, 0, c);
    bar(painter, centre, -std::numbers::pi / 4, 30, 3.5, 0, c);
}

void HUDSuccessIndicatorView::drawRect(ui::Painter& painter, const ui::Rect& rect)
{
    // A tick: a short stroke down to the right, then a long one up to the right.
    const ui::Color c = markColor(*this);
    const ui::Point bottom{rect.midX() - 4, rect.midY() + 8};
    // Half of 15 at 45 degrees is about 5.3 each way, so moving the centre by 5 brings the lower
    // end close to the corner where the strokes meet.
    bar(painter, {bottom.x - 5, bottom.y - 5}, std::numbers::pi / 4, 15, 3.5, 0, c);
    bar(painter, {bottom.x + 8, bottom.y - 10}, -std::numbers::pi / 3, 30, 3.5, 0, c);
}

std::shared_ptr<ProgressHUD> ProgressHUD::create(HUDStyle style) { return std::make_shared<ProgressHUD>(style); }

// No animation is set here: until setAnimation is called, showing and dismissing take effect at
// once even when animated is true.
ProgressHUD::ProgressHUD(HUDStyle style)
    : style_(style), box_(ui::View::create()), label_(ui::Label::create()),
      indicator_(std::make_shared<HUDSpinnerIndicatorView>())
{
    setBackgroundColor(ui::Color::clear());
    // The HUD covers the view it is shown in, also when that view is resized
    // (rotation, window resize); the box re-centres in layoutSubviews.
    setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    box_->setBackgroundColor(boxColor(style));
    box_->layer()->setCornerRadius(10);
    label_->setTextColor(contentColor(style));
    label_->setTextAlignment(ui::TextAlignment::Center);
    label_->setNumberOfLines(0);
    label_->setFont(ui::Font::boldSystemFontOfSize(16));
    addSubview(box_);
    box_->addSubview(indicator_);
    box_->addSubview(label_);
}

// Null leaves the text alone in the box. The layout takes the indicator's size from its bounds, so
// a custom view needs its size beforehand.
void ProgressHUD::setIndicatorView(ui::ViewPtr indicator)
{
    if (indicator_) indicator_->removeFromSuperview();
    indicator_ = std::move(indicator);
    if (indicator_) box_->addSubview(indicator_);
    setNeedsLayout();
}

void ProgressHUD::setSquare(bool square)
{
    square_ = square;
    setNeedsLayout();
}

void ProgressHUD::layoutSubviews()
{
    const ui::Rect area = bounds();
    const bool hasText = label_->text() && !label_->text()->empty();
    // Four paddings are 20 inside and 20 outside the box on both sides: a view 320 wide allows 240
    // of text and a box of 280.
    const double maxText = std::max(0.0, area.width() - 4 * kPadding);
    const ui::Size text = hasText ? label_->sizeThatFits({maxText, 0}) : ui::Size{};
    const ui::Size mark = indicator_ ? indicator_->bounds().size : ui::Size{};
    double w = std::max(text.width, mark.width) + 2 * kPadding;
    // A mark of 37 by 37 over text of 100 by 20 gives 140 by 107; the gap counts only when both
    // are present. Square makes this 140 by 140.
    double h = mark.height + text.height + 2 * kPadding + (indicator_ && hasText ? kSpacing : 0);
    w = std::max(w, kMinimumBox);
    h = std::max(h, kMinimumBox);
    if (square_) w = h = std::max(w, h);
    // The box is placed by centre and bounds so that its zoom keeps it centred.
    box_->setBounds({0, 0, w, h});
    box_->setCenter({area.midX(), area.midY()});
    // Height added by the minimum or by the square shape is split evenly above and below: in the
    // 140 square the content starts at 36.5, not at 20.
    double y = (h - mark.height - text.height - (indicator_ && hasText ? kSpacing : 0)) / 2;
    if (indicator_) {
        indicator_->setFrame({(w - mark.width) / 2, y, mark.width, mark.height});
        y += mark.height + (hasText ? kSpacing : 0);
    }
    label_->setFrame({(w - text.width) / 2, y, text.width, text.height});
    label_->setHidden(!hasText);
}

ui::View* ProgressHUD::hitTest(ui::Point, const ui::Event*) { return nullptr; }

void ProgressHUD::showInView(const ui::ViewPtr& view, bool animated)
{
    if (!view) return;
    // Counted before the old animations are removed, so that a hide cut short by this showing
    // finds a different count and leaves the HUD attached.
    ++showing_;
    auto self = std::static_pointer_cast<ProgressHUD>(shared_from_this());
    if (superview() != view.get()) {
        removeFromSuperview();
        view->addSubview(self);
    }
    setFrame(view->bounds());
    layer()->removeAllAnimations();
    box_->layer()->removeAllAnimations();
    // Layout is forced now so that the box has its final size and centre before the zoom begins.
    setNeedsLayout();
    layoutIfNeeded();
    visible_ = true;
    if (animated && animation_) {
        animation_->show(*this);
    } else {
        // An earlier hide may have left the HUD transparent and the box at half size.
        setAlpha(1);
        box_->setTransform(ui::Transform::identity());
    }
}

void ProgressHUD::dismissAfterDelay(double seconds, bool animated)
{
    // The pending timer does not keep the HUD alive, and it acts only if the count still matches
    // the one captured here.
    std::weak_ptr<ui::Object> weak = weak_from_this();
    const unsigned showing = showing_;
    ui::clock().schedule(std::max(0.0, seconds), [weak, showing, animated] {
        auto self = std::static_pointer_cast<ProgressHUD>(weak.lock());
        if (self && self->showing_ == showing) self->dismiss(animated);
    });
}

void ProgressHUD::dismiss(bool animated)
{
    // A second call during the hide stops here, so the animation is not started twice.
    if (!visible_) return;
    visible_ = false;
    const unsigned showing = showing_;
    auto self = std::static_pointer_cast<ProgressHUD>(shared_from_this());
    // The strong reference keeps the HUD alive until the hide has finished.
    auto remove = [self, showing] {
        // A new showing during the hide keeps the HUD where it is.
        if (self->showing_ == showing && !self->visible_) self->removeFromSuperview();
    };
    if (animated && animation_) animation_->hide(*this, remove);
    else remove();
}

} // namespace components
