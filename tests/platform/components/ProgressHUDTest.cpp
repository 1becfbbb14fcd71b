#include "platform/components/ProgressHUD.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Clock.h"

#include <gtest/gtest.h>

using namespace components;

namespace {

class ProgressHUDTest : public ::testing::Test {
protected:
    void SetUp() override { ui::setClock(&clock); }
    void TearDown() override { ui::setClock(nullptr); }
    // Moves time and lets finished animations report, as the window host does each frame.
    void advance(double seconds)
    {
        clock.advance(seconds);
        ui::tickAnimations();
    }
    ui::ManualClock clock;
    ui::ViewPtr root = ui::View::create({0, 0, 1024, 768});
};

TEST_F(ProgressHUDTest, ShowFadesAndZoomsInAndDismissAfterDelayTakesItAway)
{
    auto hud = ProgressHUD::create(HUDStyle::Dark);
    hud->setAnimation(HUDFadeZoomAnimation::create());
    EXPECT_EQ(hud->style(), HUDStyle::Dark);
    EXPECT_FALSE(hud->isVisible());
    // The default indicator is the spinner; the box takes a layer shadow.
    EXPECT_TRUE(std::dynamic_pointer_cast<HUDSpinnerIndicatorView>(hud->indicatorView()));
    hud->boxView()->layer()->setShadowOpacity(0.4f);
    hud->boxView()->layer()->setShadowRadius(8);

    hud->showInView(root);
    EXPECT_TRUE(hud->isVisible());
    EXPECT_EQ(hud->superview(), root.get());
    EXPECT_EQ(hud->frame(), root->bounds());
    // Model values are final at once; the drawn ones start small and clear.
    EXPECT_EQ(hud->alpha(), 1.0);
    EXPECT_LT(hud->layer()->presentationOpacity(), 0.01);
    advance(0.2);
    EXPECT_GT(hud->layer()->presentationOpacity(), 0.3);
    EXPECT_LT(hud->boxView()->layer()->presentationTransform().a, 1.0);
    advance(0.3);
    EXPECT_EQ(hud->layer()->presentationOpacity(), 1.0);
    // The box sits in the middle.
    EXPECT_EQ(hud->boxView()->center(), (ui::Point{512, 384}));
    // ...and stays there when the view it covers turns or is resized.
    root->setFrame({0, 0, 768, 1024});
    hud->layoutIfNeeded();
    EXPECT_EQ(hud->frame(), root->bounds());
    EXPECT_EQ(hud->boxView()->center(), (ui::Point{384, 512}));

    hud->dismissAfterDelay(1.7);
    advance(1.6);
    EXPECT_TRUE(hud->isVisible());
    advance(0.2);
    EXPECT_FALSE(hud->isVisible());
    EXPECT_EQ(hud->superview(), root.get());  // still fading out
    advance(0.5);
    EXPECT_EQ(hud->superview(), nullptr);
}

TEST_F(ProgressHUDTest, DelayedDismissalBelongsToItsShowing)
{
    // Shown, dismissed, shown again: the first showing's timer must not end the second.
    auto hud = ProgressHUD::create(HUDStyle::Dark);
    hud->showInView(root, false);
    hud->dismissAfterDelay(120, false);
    advance(10);
    hud->dismiss(false);
    EXPECT_FALSE(hud->isVisible());
    EXPECT_EQ(hud->superview(), nullptr);
    hud->dismiss(false);  // dismissing a hidden HUD does nothing

    hud->showInView(root, false);
    hud->dismissAfterDelay(120, false);
    advance(115);
    EXPECT_TRUE(hud->isVisible());
    advance(10);
    EXPECT_FALSE(hud->isVisible());
}

TEST_F(ProgressHUDTest, TextOnlySquareBoxAndMarks)
{
    auto hud = ProgressHUD::create(HUDStyle::Dark);
    hud->textLabel()->setText(std::string("60 FPS"));
    hud->setIndicatorView(nullptr);
    hud->setSquare(true);
    hud->showInView(root, false);
    EXPECT_EQ(hud->indicatorView(), nullptr);
    const ui::Rect box = hud->boxView()->bounds();
    EXPECT_EQ(box.width(), box.height());
    EXPECT_GE(box.width(), 40);
    EXPECT_TRUE(hud->textLabel()->isDescendantOfView(hud->boxView().get()));

    // Marks replace one another in the box.
    auto error = std::make_shared<HUDErrorIndicatorView>();
    hud->setIndicatorView(error);
    EXPECT_EQ(error->superview(), hud->boxView().get());
    auto success = std::make_shared<HUDSuccessIndicatorView>();
    hud->setIndicatorView(success);
    EXPECT_EQ(error->superview(), nullptr);
    EXPECT_EQ(success->superview(), hud->boxView().get());

    // An empty text still gives a (square) box; the HUD lets touches through.
    hud->textLabel()->setText(std::string());
    hud->setIndicatorView(nullptr);
    hud->layoutIfNeeded();
    EXPECT_EQ(hud->boxView()->bounds().width(), hud->boxView()->bounds().height());
    EXPECT_EQ(hud->hitTest({512, 384}, nullptr), nullptr);

    // Several HUDs may be up at once in one view.
    auto second = ProgressHUD::create(HUDStyle::Dark);
    second->showInView(root, false);
    EXPECT_TRUE(hud->isVisible());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(root->subviews().size(), 2u);
}

} // namespace
