#pragma once
// A progress and message HUD: a rounded box in the middle of a view holding
// an indicator (a spinner by default, an error or success mark, or none) above
// a text label.
//
// The HUD covers the view it is shown in and lets touches through. Shown and
// dismissed with its animation (fade and zoom: the HUD fades while the box
// scales between 0.5 and 1 in 0.4 s). It is visible from showInView until a
// dismissal starts; a dismissed HUD leaves the view when its animation ends.
// A delayed dismissal applies only to the showing it was asked for: showing
// the HUD again cancels it. Timers run on the view tree's clock (the main
// queue in the application). Main thread only.

#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <memory>

namespace components {

enum class HUDStyle { ExtraLight = 0, Light = 1, Dark = 2 };

class ProgressHUD;

// How the HUD comes and goes.
class HUDAnimation {
public:
    virtual ~HUDAnimation() = default;
    virtual double duration() const = 0;
    // Sets the starting look (show) or animates to the hidden look (hide).
    virtual void show(ProgressHUD& hud) = 0;
    virtual void hide(ProgressHUD& hud, std::function<void()> done) = 0;
};

class HUDFadeZoomAnimation : public HUDAnimation {
public:
    static std::shared_ptr<HUDFadeZoomAnimation> create() { return std::make_shared<HUDFadeZoomAnimation>(); }
    double duration() const override { return 0.4; }
    void show(ProgressHUD& hud) override;
    void hide(ProgressHUD& hud, std::function<void()> done) override;
};

// Indicators: 37 by 37 points.
class HUDIndicatorView : public ui::View {
public:
    HUDIndicatorView();
};
class HUDSpinnerIndicatorView : public HUDIndicatorView {
public:
    void drawRect(ui::Painter& painter, const ui::Rect& rect) override;
    void didMoveToWindow() override;

private:
    void tick();
    bool ticking_ = false;
};
class HUDErrorIndicatorView : public HUDIndicatorView {
public:
    void drawRect(ui::Painter& painter, const ui::Rect& rect) override;
};
class HUDSuccessIndicatorView : public HUDIndicatorView {
public:
    void drawRect(ui::Painter& painter, const ui::Rect& rect) override;
};

class ProgressHUD : public ui::View {
public:
    static std::shared_ptr<ProgressHUD> create(HUDStyle style);
    explicit ProgressHUD(HUDStyle style = HUDStyle::Dark);

    HUDStyle style() const { return style_; }

    const std::shared_ptr<HUDAnimation>& animation() const { return animation_; }
    void setAnimation(std::shared_ptr<HUDAnimation> animation) { animation_ = std::move(animation); }

    // The box that holds indicator and text (its layer takes the shadow).
    const ui::ViewPtr& boxView() const { return box_; }
    const std::shared_ptr<ui::Label>& textLabel() const { return label_; }
    // nullptr: text only.
    const ui::ViewPtr& indicatorView() const { return indicator_; }
    void setIndicatorView(ui::ViewPtr indicator);
    bool isSquare() const { return square_; }
    void setSquare(bool square);

    void showInView(const ui::ViewPtr& view, bool animated = true);
    void dismissAfterDelay(double seconds, bool animated = true);
    void dismiss(bool animated = true);
    bool isVisible() const { return visible_; }

    void layoutSubviews() override;
    ui::View* hitTest(ui::Point p, const ui::Event* event) override;

private:
    HUDStyle style_;
    std::shared_ptr<HUDAnimation> animation_;
    ui::ViewPtr box_;
    std::shared_ptr<ui::Label> label_;
    ui::ViewPtr indicator_;
    bool square_ = false;
    bool visible_ = false;
    unsigned showing_ = 0;  // counts showings, so old delayed dismissals can tell
};

} // namespace components
