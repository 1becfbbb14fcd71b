/*
 * Drives controls, gesture recognizers and a scroll view with touches sent to a window, and checks
 * plain image layout arithmetic. Touches enter through sendTouches in window coordinates, and the
 * tests then compare action counters, switch state, zoom scale and content offset. A touch keeps
 * its id from Began to Ended. The scroll view test is one sequence in which each step starts from
 * the zoom and offset left by the one before.
 */
#include "platform/ui/Button.h"

#include "platform/ui/Clock.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

using namespace ui;

namespace {
class Controls : public ::testing::Test {
protected:
    void SetUp() override { setClock(&clock); }
    void TearDown() override { setClock(nullptr); }
    // Sends a complete tap under a fresh id, so that successive taps are separate touches. The
    // clock does not move between Began and Ended.
    void tapAt(Point p)
    {
        window->sendTouches({{++id, TouchPhase::Began, p}});
        window->sendTouches({{id, TouchPhase::Ended, p}});
    }
    ManualClock clock;
    WindowPtr window = Window::create({0, 0, 400, 400});
    long id = 0;
};

// Names the view to be zoomed and counts the zoom callbacks.
struct Zoomer : ScrollViewDelegate {
    ViewPtr zoomed;
    int zooms = 0;
    ViewPtr viewForZoomingInScrollView(ScrollView&) override { return zoomed; }
    void scrollViewDidZoom(ScrollView&) override { ++zooms; }
};
} // namespace

TEST_F(Controls, ButtonTapInsideWinsOverAncestorTapsAndSwitchFlips)
{
    int taps = 0, presses = 0, changes = 0;
    auto ancestorTap = TapGestureRecognizer::create();
    ancestorTap->addTarget([&](GestureRecognizer&) { ++taps; });
    window->addGestureRecognizer(ancestorTap);
    auto button = Button::create({10, 10, 100, 40});
    button->addTarget([&](Control&) { ++presses; }, ControlEventTouchUpInside);
    auto toggle = Switch::create({10, 100, 0, 0});
    // Turning on adds 1 and turning off adds 10, so one change each way gives 11, and a repeated
    // or missing action would show as a different sum.
    toggle->addTarget([&](Control& c) { changes += static_cast<Switch&>(c).isOn() ? 1 : 10; }, ControlEventValueChanged);
    window->addSubview(button);
    window->addSubview(toggle);

    tapAt({50, 30});
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(taps, 0);
    tapAt({300, 300});  // outside any control: the window's tap
    EXPECT_EQ(taps, 1);
    // A disabled button no longer keeps the tap from its ancestors: the press count stays at 1 and
    // the window's tap count goes to 2.
    button->setEnabled(false);
    tapAt({50, 30});
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(taps, 2);

    // The switch was created with size 0 by 0 and takes its own fixed size, which puts the next
    // tap at (20, 110) inside it.
    EXPECT_EQ(toggle->frame().size, (Size{51, 31}));
    tapAt({20, 110});
    EXPECT_TRUE(toggle->isOn());
    tapAt({20, 110});
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(changes, 11);
    toggle->setOn(true);  // from code: no action
    EXPECT_EQ(changes, 11);
}

TEST_F(Controls, ScrollViewZoomsTheDelegatesViewAndScrollsWhenLarger)
{
    auto scroll = ScrollView::create({0, 0, 400, 300});
    auto content = View::create({0, 0, 400, 300});
    scroll->addSubview(content);
    window->addSubview(scroll);
    auto zoomer = std::make_shared<Zoomer>();
    zoomer->zoomed = content;
    scroll->setDelegate(zoomer);
    scroll->setContentSize({400, 300});
    scroll->setMinimumZoomScale(1);
    scroll->setMaximumZoomScale(3);

    // Nothing to scroll at zoom 1: a drag does not move the content.
    window->sendTouches({{1, TouchPhase::Began, {200, 200}}});
    window->sendTouches({{1, TouchPhase::Moved, {150, 150}}});
    window->sendTouches({{1, TouchPhase::Ended, {150, 150}}});
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));

    scroll->setZoomScale(2);
    EXPECT_EQ(content->frame(), (Rect{0, 0, 800, 600}));  // the frame scales, the bounds stay
    EXPECT_EQ(content->bounds().size, (Size{400, 300}));
    EXPECT_EQ(scroll->contentSize(), (Size{800, 600}));
    // The middle of the view, (200, 150), becomes (400, 300) at scale 2. Taking off half the
    // view's size leaves (200, 150), so the same content stays in the middle.
    EXPECT_EQ(scroll->contentOffset(), (Point{200, 150}));  // zoomed about the middle

    window->sendTouches({{2, TouchPhase::Began, {200, 200}}});
    window->sendTouches({{2, TouchPhase::Moved, {150, 150}}});
    // The finger travels 200 in each direction. The x offset goes from 200 to 400, exactly the
    // limit of 800 - 400; y would reach 350 and stops at 600 - 300 = 300.
    window->sendTouches({{2, TouchPhase::Moved, {0, 0}}});
    window->sendTouches({{2, TouchPhase::Ended, {0, 0}}});
    EXPECT_EQ(scroll->contentOffset(), (Point{400, 300}));  // clamped at the far edge

    // Scales outside the limits of 1 and 3 are clamped to the nearer one.
    scroll->setZoomScale(10);
    EXPECT_EQ(scroll->zoomScale(), 3);
    scroll->setZoomScale(0.2);
    EXPECT_EQ(scroll->zoomScale(), 1);
    EXPECT_EQ(content->frame(), (Rect{0, 0, 400, 300}));

    // A pinch zooms between the limits.
    window->sendTouches({{3, TouchPhase::Began, {150, 150}}, {4, TouchPhase::Began, {250, 150}}});
    // The fingers start 100 apart at scale 1. At 200 apart the scale is 2; at 400 apart it would
    // be 4 and is held at the maximum of 3.
    window->sendTouches({{3, TouchPhase::Moved, {100, 150}}, {4, TouchPhase::Moved, {300, 150}}});
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2);
    window->sendTouches({{3, TouchPhase::Moved, {0, 150}}, {4, TouchPhase::Moved, {400, 150}}});
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 3);
    window->sendTouches({{3, TouchPhase::Ended, {0, 150}}, {4, TouchPhase::Ended, {400, 150}}});
    // The scale changed five times, three times from code and twice by the pinch; the check leaves
    // room and asks for more than three callbacks.
    EXPECT_GT(zoomer->zooms, 3);
}

TEST(ImageLayout, ContentModes)
{
    Rect box{0, 0, 200, 100};
    Size img{50, 50};
    EXPECT_EQ(layoutImage(ContentMode::ScaleToFill, img, box), box);
    // The width allows a factor of 4 and the height 2. Fit takes the smaller, giving 100x100 with
    // (200 - 100) / 2 = 50 to the left; fill takes the larger, giving 200x200 with (100 - 200) / 2
    // = -50 above.
    EXPECT_EQ(layoutImage(ContentMode::ScaleAspectFit, img, box), (Rect{50, 0, 100, 100}));
    EXPECT_EQ(layoutImage(ContentMode::ScaleAspectFill, img, box), (Rect{0, -50, 200, 200}));
    // These modes keep the image's size. Centring leaves (200 - 50) / 2 = 75 and (100 - 50) / 2 =
    // 25; the bottom right corner starts at 200 - 50 and 100 - 50.
    EXPECT_EQ(layoutImage(ContentMode::Center, img, box), (Rect{75, 25, 50, 50}));
    EXPECT_EQ(layoutImage(ContentMode::BottomRight, img, box), (Rect{150, 50, 50, 50}));
    auto view = ImageView::create(Image::createBlank(20, 10, 2));
    EXPECT_EQ(view->frame(), (Rect{0, 0, 10, 5}));  // points, not pixels
    EXPECT_FALSE(view->isUserInteractionEnabled());
}
