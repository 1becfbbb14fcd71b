/*
 * Checks view animations by moving a manual clock and comparing the value drawn by the layer with
 * the value held by the view. A test starts an animation, calls at() with a time in seconds since
 * its start, and then reads drawn() or the layer's presentation position. Time stands still
 * between those calls, so the expected values can be worked out from duration, delay and curve.
 */
#include "platform/ui/View.h"

#include "platform/ui/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ui;

namespace {
class Animations : public ::testing::Test {
protected:
    void SetUp() override { setClock(&clock); }
    // The view is released first, then one more tick runs while the manual clock is still
    // installed. The clock is a member of the fixture, so it must be uninstalled before the
    // fixture is destroyed.
    void TearDown() override
    {
        view.reset();
        tickAnimations();
        setClock(nullptr);
    }
    // Takes an absolute time and advances the clock by the difference. The time may also go back:
    // at(0.8) after at(1.25) advances by -0.45.
    void at(double t)
    {
        clock.advance(t - elapsed);
        elapsed = t;
        tickAnimations();
    }
    double drawn() const { return view->layer()->presentationOpacity(); }

    ManualClock clock;
    double elapsed = 0;
    ViewPtr view = View::create({0, 0, 10, 10});
};
} // namespace

TEST_F(Animations, ModelChangesAtOnceAndTheDrawnValueFollows)
{
    int completions = 0;
    bool finished = false;
    View::animateWithDuration(1.0, 0, AnimationOptionCurveLinear, [&] { view->setAlpha(0); },
                              [&](bool f) { ++completions; finished = f; });
    EXPECT_EQ(view->alpha(), 0);
    at(0.25);
    EXPECT_NEAR(drawn(), 0.75, 1e-9);
    at(0.5);
    EXPECT_NEAR(drawn(), 0.5, 1e-9);
    EXPECT_EQ(completions, 0);
    at(1.0);
    EXPECT_EQ(drawn(), 0);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(animationsRunning());
}

TEST_F(Animations, AutoreverseRepeatForeverWithDelayAndEaseInOut)
{
    view->setAlpha(0.3);
    // No curve is named, so the default ease-in-out applies. After the delay of 0.5 s a cycle
    // takes 3 s, 1.5 s down to 0 and 1.5 s back to 0.3.
    View::animateWithDuration(1.5, 0.5, AnimationOptionAutoreverse, [&] {
        View::setAnimationRepeatCount(std::numeric_limits<double>::infinity());
        view->setAlpha(0);
    });
    at(0.25);
    EXPECT_NEAR(drawn(), 0.3, 1e-9);  // still in the delay: the start value shows
    at(0.5 + 0.75);
    EXPECT_NEAR(drawn(), 0.15, 1e-6);  // half way on an ease-in-out curve is half the value
    // 0.3 s is a fifth of the way down. A linear curve would show 0.24 here, so an eased one must
    // still be above that.
    at(0.5 + 0.3);
    EXPECT_GT(drawn(), 0.3 - 0.3 * 0.2);  // eased: slow at the start
    at(0.5 + 1.5);
    EXPECT_NEAR(drawn(), 0.0, 1e-9);
    at(0.5 + 3.0);
    EXPECT_NEAR(drawn(), 0.3, 1e-9);   // back after a full cycle
    // 300 s are 100 whole cycles; the further 1.5 s end on the downward leg, at 0.
    at(0.5 + 300 + 1.5);
    EXPECT_NEAR(drawn(), 0.0, 1e-9);   // for ever
    EXPECT_TRUE(animationsRunning());
}

TEST_F(Animations, ANewAnimationReplacesTheRunningOne)
{
    // Starts as true, so that false below can only come from the completion of the replaced
    // animation.
    bool firstFinished = true;
    View::animateWithDuration(1.0, 0, AnimationOptionCurveLinear | AnimationOptionRepeat | AnimationOptionAutoreverse,
                              [&] { view->setAlpha(0); }, [&](bool f) { firstFinished = f; });
    at(0.5);
    ASSERT_NEAR(drawn(), 0.5, 1e-9);
    // From the current state: starts at what is drawn, not at the model value.
    View::beginAnimations();
    View::setAnimationBeginsFromCurrentState(true);
    View::setAnimationDuration(0.1);
    View::setAnimationCurve(AnimationCurve::Linear);
    view->setAlpha(1);
    View::commitAnimations();
    // A tick without any time passing; by now the first animation must have reported that it did
    // not finish.
    at(0.5);
    EXPECT_FALSE(firstFinished);
    // Half way from the drawn 0.5 to 1 is 0.75. Starting from the model value 0 would give 0.5.
    at(0.55);
    EXPECT_NEAR(drawn(), 0.75, 1e-9);
    at(0.7);
    EXPECT_EQ(drawn(), 1);
    EXPECT_FALSE(animationsRunning());

    // Without it, the new animation starts from the old model value.
    View::animateWithDuration(1.0, 0, AnimationOptionCurveLinear, [&] { view->setAlpha(0); });
    // The fade began at 0.7, so 0.5 is drawn now while the model already says 0. The next
    // animation runs from 0 to 1 and shows 0.5 at its middle; from the drawn value it would show
    // 0.75.
    at(1.2);
    View::animateWithDuration(1.0, 0, AnimationOptionCurveLinear, [&] { view->setAlpha(1); });
    at(1.2 + 0.5);
    EXPECT_NEAR(drawn(), 0.5, 1e-9);
}

TEST_F(Animations, FramesAnimateAndRunningAnimationsBlockTouchesUnlessAllowed)
{
    View::animateWithDuration(1.0, 0, AnimationOptionCurveLinear, [&] { view->setFrame({100, 0, 10, 10}); });
    at(0.5);
    // The position is the centre of the view, which moves from 5 to 105 and is at 55 half way.
    EXPECT_NEAR(view->layer()->presentationPosition().x, 55, 1e-9);
    EXPECT_EQ(view->frame().origin.x, 100);
    // The point is in the view's own coordinates and lies inside its bounds, so the null result is
    // due to the running animation.
    EXPECT_EQ(view->hitTest({5, 5}, nullptr), nullptr);
    at(1.0);
    EXPECT_EQ(view->hitTest({5, 5}, nullptr), view.get());
    View::animateWithDuration(1.0, 0, AnimationOptionAllowUserInteraction, [&] { view->setAlpha(0.5); });
    EXPECT_EQ(view->hitTest({5, 5}, nullptr), view.get());
}
