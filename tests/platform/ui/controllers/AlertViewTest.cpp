/*
 * Follows alert views from creation through showing to dismissal, by tap, by key and by program
 * call. Every fixture test gets a key window for alerts to appear in and a delegate that records
 * presses. A press tells the delegate first and then takes the alert down, while a dismissal by
 * the program takes it down silently. Several alerts can be open together, with the keys going to
 * the newest.
 */
#include "platform/ui/AlertView.h"

#include "platform/ui/KeyCommand.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

using namespace ui;

namespace {

// Stores the title with the index, so that one recorder can serve several alerts, and notes
// whether the alert was still up during the call.
struct Recorder : AlertViewDelegate {
    void alertViewClickedButtonAtIndex(AlertView& alert, long index) override
    {
        presses.push_back({alert.title().value_or(""), index});
        stillVisible = alert.isVisible();
    }
    std::vector<std::pair<std::string, long>> presses;
    bool stillVisible = false;
};

class AlertViewTest : public ::testing::Test {
protected:
    void SetUp() override { window->makeKeyAndVisible(); }
    void TearDown() override
    {
        // A shown alert keeps itself alive, so one left open by a failed test would otherwise
        // still be listed as visible in the next.
        for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
    }
    WindowPtr window = Window::create({0, 0, 1024, 768});
    std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
};

TEST_F(AlertViewTest, ButtonsAreNumberedCancelFirst)
{
    auto alert = AlertView::create("Rate", "Like it?", delegate, "Cancel", {"Rate", "Tweet", "Problems"});
    EXPECT_EQ(alert->numberOfButtons(), 4);
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "Cancel");
    EXPECT_EQ(alert->buttonTitleAtIndex(3), "Problems");
    EXPECT_EQ(alert->buttonTitleAtIndex(4), std::nullopt);
    // Cancel holds index 0 and the other three titles 1 to 3, so an added button gets 4, the old
    // count.
    EXPECT_EQ(alert->addButtonWithTitle("More"), 4);

    auto plain = AlertView::create(std::nullopt, "Hi", {}, std::nullopt, {"A", "B"});
    // Without a cancel title there is no cancel button: its index is -1 and the other buttons
    // start at 0.
    EXPECT_EQ(plain->cancelButtonIndex(), -1);
    EXPECT_EQ(plain->buttonTitleAtIndex(0), "A");
}

TEST_F(AlertViewTest, PressCallsTheDelegateOnceThenDismisses)
{
    auto alert = AlertView::create("One", "m", delegate, "Ok", {"Not Now"});
    alert->show();
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->superview(), window.get());
    EXPECT_EQ(alert->frame(), window->bounds());

    // A real tap in the middle of button 1.
    auto button = alert->buttonAtIndex(1);
    // Lays out the tree first, since the button needs its final frame before its middle can be
    // turned into window coordinates.
    window->layoutTree();
    const Point p = button->convertPointToView({button->bounds().midX(), button->bounds().midY()}, nullptr);
    window->sendTouches({{1, TouchPhase::Began, p}}, 1.0);
    window->sendTouches({{1, TouchPhase::Ended, p}}, 1.05);
    EXPECT_EQ(delegate->presses, (std::vector<std::pair<std::string, long>>{{"One", 1}}));
    EXPECT_TRUE(delegate->stillVisible);  // the delegate hears before the alert goes
    EXPECT_FALSE(alert->isVisible());
    EXPECT_EQ(alert->superview(), nullptr);
    button->sendActionsForControlEvents(ControlEventTouchUpInside);  // a late press does nothing
    EXPECT_EQ(delegate->presses.size(), 1u);
}

TEST_F(AlertViewTest, SeveralOpenAtOnceAndKeysGoToTheNewest)
{
    auto first = AlertView::create("First", "", delegate, "Cancel", {"Go"});
    auto second = AlertView::create("Second", "", delegate, "Cancel", {"Go", "Stay"});
    first->show();
    second->show();
    EXPECT_EQ(AlertView::visibleAlerts().size(), 2u);
    EXPECT_EQ(window->subviews().back(), second);

    // Escape is the cancel button of the newest alert.
    EXPECT_TRUE(window->pressKey(KeyInputEscape, 0));
    // Showing the second alert last made it the newest, so Escape gives its cancel index 0 and
    // leaves the first one open.
    EXPECT_EQ(delegate->presses.back(), (std::pair<std::string, long>{"Second", 0}));
    EXPECT_TRUE(first->isVisible());
    // Then the keys are the first alert's: move the highlight from cancel to "Go", press Return.
    EXPECT_TRUE(window->pressKey(KeyInputRightArrow, 0));
    EXPECT_TRUE(window->pressKey("\r", 0));
    EXPECT_EQ(delegate->presses.back(), (std::pair<std::string, long>{"First", 1}));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
}

TEST_F(AlertViewTest, ProgramDismissalSkipsTheDelegateAndTheDelegateIsWeak)
{
    auto alert = AlertView::create("Review", "", delegate, "Later", {"Review"});
    alert->show();
    // Names a real button, yet nothing is recorded: the index given by the program does not count
    // as a press.
    alert->dismissWithClickedButtonIndex(1, false);
    EXPECT_FALSE(alert->isVisible());
    EXPECT_TRUE(delegate->presses.empty());

    // The alert keeps itself while shown, but not its delegate.
    std::weak_ptr<AlertView> weakAlert;
    {
        // Goes out of scope with the block, leaving the alert on screen with a delegate that now
        // reads as null.
        auto transient = std::make_shared<Recorder>();
        auto shownAlert = AlertView::create("T", "", transient, "Ok");
        weakAlert = shownAlert;
        shownAlert->show();
    }
    ASSERT_FALSE(weakAlert.expired());
    EXPECT_EQ(weakAlert.lock()->delegate(), nullptr);
    // Pressing a button with the delegate gone must still dismiss the alert. That drops its hold
    // on itself, and as the test has just a weak pointer, the alert is destroyed.
    weakAlert.lock()->buttonAtIndex(0)->sendActionsForControlEvents(ControlEventTouchUpInside);
    EXPECT_TRUE(weakAlert.expired());
}

} // namespace
