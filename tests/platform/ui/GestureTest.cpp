/*
 * Drives gesture recognisers with scripted touches and a hand-moved clock, and checks which of
 * them report, in which states and at which points. The fixture puts four recognisers on a
 * touch-logging view and gives each a target that writes to shared lists, which the tests compare
 * with the expected sequence. Touches go in through the window stamped with the clock's current
 * time, so a test must advance the clock before the touch that the time belongs to. The pinch test
 * stands apart with its own window and clock, while the scroll view test lays a zooming view over
 * the fixture's root view.
 */
#include "platform/ui/GestureRecognizer.h"

#include "platform/ui/Clock.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/ScopedOverrides.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ui;
using State = GestureRecognizerState;

namespace {

// Keeps the phases that reach the view itself, apart from what the recognisers report, so a test
// can tell a touch that was delivered late from one that was withheld.
struct TouchLog : View {
    std::vector<std::string> log;
    void touchesBegan(const TouchSet&, const Event*) override { log.push_back("began"); }
    void touchesMoved(const TouchSet&, const Event*) override { log.push_back("moved"); }
    void touchesEnded(const TouchSet&, const Event*) override { log.push_back("ended"); }
    void touchesCancelled(const TouchSet&, const Event*) override { log.push_back("cancelled"); }
};

// The display screen's four recognisers, installed on one view in its order.
class Gestures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before the window exists and before any touch, so that all timing in a test
        // runs on the manual clock. TearDown takes it out again because the clock is a member and
        // dies with the fixture.
        setClock(&clock);
        window = Window::create({0, 0, 400, 400});
        view = std::make_shared<TouchLog>();
        view->setFrame({0, 0, 400, 400});
        window->addSubview(view);

        tap->setNumberOfTapsRequired(1);
        twoFingerTap->setNumberOfTapsRequired(1);
        twoFingerTap->setNumberOfTouchesRequired(2);
        pan->setMaximumNumberOfTouches(1);
        pan->setCancelsTouchesInView(true);
        // Holds touchesBegan back from the view while the pan is undecided. A pan that wins leaves
        // the view's log empty; one that fails lets the touch through late.
        pan->setDelaysTouchesBegan(true);
        longPress->setNumberOfTouchesRequired(1);
        // Long enough for the 0.05 s taps to finish first, and short enough to be passed by the
        // 0.1 s plus 0.15 s wait in the long press test.
        longPress->setMinimumPressDuration(0.2);
        longPress->setCancelsTouchesInView(false);
        record(tap, "tap");
        record(twoFingerTap, "tap2");
        record(pan, "pan");
        record(longPress, "long");
        for (GestureRecognizerPtr g : std::vector<GestureRecognizerPtr>{tap, twoFingerTap, pan, longPress})
            view->addGestureRecognizer(g);
    }
    void TearDown() override { setClock(nullptr); }

    // Attaches a target that notes name and state as one string, such as "tap:ended", and the
    // location in the same call, so events and points grow together. Tests that clear events leave
    // points alone; from then on the indexes differ and points.back() is the way to the newest
    // location.
    void record(const GestureRecognizerPtr& g, std::string name)
    {
        g->addTarget([this, name](GestureRecognizer& r) {
            // Indexed by the state's numeric value, so the order of these strings has to match the
            // order of the enumerators in GestureRecognizerState.
            static const char* states[] = {"possible", "began", "changed", "ended", "cancelled", "failed"};
            Point p = r.locationInView(view.get());
            events.push_back(name + ":" + states[static_cast<int>(r.state())]);
            points.push_back(p);
        });
    }

    void touch(long id, TouchPhase phase, double x, double y) { window->sendTouches({{id, phase, {x, y}}}, clock.now()); }
    // Sends evenly spaced moves; the caller sends the Began before and the Ended after. Since i
    // starts at 1, the start point is not repeated and the last move lands on the end point. The
    // clock moves before each touch, so six steps with dt 0.01 cover 60 ms.
    void drag(long id, double x0, double y0, double x1, double y1, int steps, double dt)
    {
        for (int i = 1; i <= steps; ++i) {
            clock.advance(dt);
            touch(id, TouchPhase::Moved, x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
        }
    }

    ManualClock clock;
    WindowPtr window;
    std::shared_ptr<TouchLog> view;
    std::shared_ptr<TapGestureRecognizer> tap = TapGestureRecognizer::create();
    std::shared_ptr<TapGestureRecognizer> twoFingerTap = TapGestureRecognizer::create();
    std::shared_ptr<PanGestureRecognizer> pan = PanGestureRecognizer::create();
    std::shared_ptr<LongPressGestureRecognizer> longPress = LongPressGestureRecognizer::create();
    std::vector<std::string> events;
    std::vector<Point> points;
};

using Strings = std::vector<std::string>;

} // namespace

TEST_F(Gestures, TapIsOnlyATapAndReachesTheViewLate)
{
    touch(1, TouchPhase::Began, 100, 120);
    clock.advance(0.05);
    touch(1, TouchPhase::Moved, 104, 121);  // within the allowed movement
    touch(1, TouchPhase::Ended, 104, 121);
    EXPECT_EQ(events, (Strings{"tap:ended"}));
    EXPECT_EQ(points[0], (Point{104, 121}));
    // The pan held touchesBegan back until it failed; the view then gets the whole touch.
    EXPECT_EQ(view->log, (Strings{"began", "ended"}));
    // All recognisers are ready for the next sequence.
    EXPECT_EQ(tap->state(), State::Possible);
    // No time passes between the two phases and the finger has a new id; neither keeps the tap
    // from being recognised.
    touch(2, TouchPhase::Began, 10, 10);
    touch(2, TouchPhase::Ended, 10, 10);
    EXPECT_EQ(events, (Strings{"tap:ended", "tap:ended"}));
}

TEST_F(Gestures, TwoFingerTapIsNotAlsoAOneFingerTap)
{
    window->sendTouches({{1, TouchPhase::Began, {100, 100}}, {2, TouchPhase::Began, {120, 100}}}, clock.now());
    clock.advance(0.05);
    window->sendTouches({{1, TouchPhase::Ended, {100, 100}}, {2, TouchPhase::Ended, {120, 100}}}, clock.now());
    EXPECT_EQ(events, (Strings{"tap2:ended"}));
    // The location of a two-finger gesture is the midpoint of its fingers: (100 + 120) / 2 = 110.
    EXPECT_EQ(points[0], (Point{110, 100}));

    // Fingers that land and lift one after the other still make one two-finger tap.
    events.clear();
    touch(1, TouchPhase::Began, 100, 100);
    touch(2, TouchPhase::Began, 140, 100);
    touch(1, TouchPhase::Ended, 100, 100);
    touch(2, TouchPhase::Ended, 140, 100);
    EXPECT_EQ(events, (Strings{"tap2:ended"}));
}

TEST_F(Gestures, PanWinsOverTapAndCancelsTheView)
{
    Point translation, velocity;
    // Runs beside the recording target at each pan report, so after the touch both locals hold
    // what the last report, the ended one, saw.
    pan->addTarget([&](GestureRecognizer&) {
        translation = pan->translationInView(view.get());
        velocity = pan->velocityInView(view.get());
    });
    touch(1, TouchPhase::Began, 100, 100);
    drag(1, 100, 100, 100, 160, 6, 0.01);  // 60 points in 60 ms
    touch(1, TouchPhase::Ended, 100, 160);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "pan:began");
    EXPECT_EQ(events.back(), "pan:ended");
    for (std::size_t i = 1; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i], "pan:changed");
    EXPECT_DOUBLE_EQ(translation.y, 60);
    // Each step covers 10 points in 0.01 s, which makes 1000 points per second. The Ended touch
    // adds neither time nor distance, and the velocity must still be there when it is reported.
    EXPECT_NEAR(velocity.y, 1000, 1);
    EXPECT_TRUE(view->log.empty());  // held back, then taken by the pan
}

TEST_F(Gestures, LongPressBeatsTapAndPanThenFollowsTheFinger)
{
    touch(1, TouchPhase::Began, 200, 200);
    // 0.1 s is below the 0.2 s press time, and the next 0.15 s brings the total to 0.25 s. The
    // began report comes out of the clock's advance alone, with no touch sent in between.
    clock.advance(0.1);
    EXPECT_TRUE(events.empty());
    clock.advance(0.15);
    EXPECT_EQ(events, (Strings{"long:began"}));
    drag(1, 200, 200, 260, 200, 3, 0.01);  // would have been a pan
    touch(1, TouchPhase::Ended, 260, 200);
    EXPECT_EQ(events, (Strings{"long:began", "long:changed", "long:changed", "long:changed", "long:ended"}));
    EXPECT_EQ(points.back(), (Point{260, 200}));

    // Moving beyond the allowed movement before the press time fails it: a pan instead.
    events.clear();
    touch(1, TouchPhase::Began, 200, 200);
    // Three moves of 10 points take 0.06 s in all, so the finger is 30 points away well before the
    // 0.2 s press time. The rest of 0.5 s that follows still ends in a pan report.
    drag(1, 200, 200, 200, 230, 3, 0.02);
    clock.advance(0.5);
    touch(1, TouchPhase::Ended, 200, 230);
    EXPECT_EQ(events.front(), "pan:began");
    EXPECT_EQ(events.back(), "pan:ended");
}

TEST_F(Gestures, RecognisersOfDisabledOrHiddenTargetsSeeNothing)
{
    tap->setEnabled(false);
    // The touch is short, still and made with one finger, so with the tap disabled the other three
    // recognisers have nothing to report either.
    touch(1, TouchPhase::Began, 10, 10);
    touch(1, TouchPhase::Ended, 10, 10);
    EXPECT_TRUE(events.empty());
    tap->setEnabled(true);
    view->setHidden(true);
    touch(2, TouchPhase::Began, 10, 10);
    touch(2, TouchPhase::Ended, 10, 10);
    EXPECT_TRUE(events.empty());
}

TEST(Pinch, ScaleFollowsTheFingersAndResets)
{
    ManualClock clock;
    ScopedClock useClock(clock);
    auto window = Window::create({0, 0, 400, 400});
    auto pinch = PinchGestureRecognizer::create();
    std::vector<std::pair<State, double>> seen;
    // Setting the scale back to 1 inside the callback makes the next report relative to the
    // present finger distance. The fingers are 100, 200 and then 300 points apart, so the reports
    // are 200 / 100 = 2 and 300 / 200 = 1.5, where a scale without the reset would reach 3.
    pinch->addTarget([&](GestureRecognizer& g) {
        auto& p = static_cast<PinchGestureRecognizer&>(g);
        seen.push_back({p.state(), p.scale()});
        if (p.state() == State::Began || p.state() == State::Changed)
            p.setScale(1);
    });
    window->addGestureRecognizer(pinch);
    window->sendTouches({{1, TouchPhase::Began, {150, 200}}, {2, TouchPhase::Began, {250, 200}}});
    window->sendTouches({{1, TouchPhase::Moved, {100, 200}}, {2, TouchPhase::Moved, {300, 200}}});  // 100 -> 200
    window->sendTouches({{1, TouchPhase::Moved, {50, 200}}, {2, TouchPhase::Moved, {350, 200}}});   // 200 -> 300
    // Lifting one of the two fingers is enough to end the pinch, which gives the third and last
    // report.
    window->sendTouches({{1, TouchPhase::Ended, {50, 200}}});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, State::Began);
    EXPECT_DOUBLE_EQ(seen[0].second, 2.0);
    EXPECT_EQ(seen[1].first, State::Changed);
    EXPECT_DOUBLE_EQ(seen[1].second, 1.5);  // relative to the reset at 200 points
    EXPECT_EQ(seen[2].first, State::Ended);
    window->sendTouches({{2, TouchPhase::Ended, {350, 200}}});
    EXPECT_DOUBLE_EQ(pinch->scale(), 1.0);
}

TEST_F(Gestures, InsideAZoomingScrollViewTheScrollViewPansOnlyWhenZoomed)
{
    // The display screen's layout: a scroll view filling the root view, zooming the display view.
    struct Zoom : ScrollViewDelegate {
        ViewPtr v;
        ViewPtr viewForZoomingInScrollView(ScrollView&) override { return v; }
    };
    auto scroll = ScrollView::create({0, 0, 400, 400});
    auto display = View::create({0, 0, 400, 400});
    auto zoom = std::make_shared<Zoom>();
    zoom->v = display;
    scroll->addSubview(display);
    scroll->setDelegate(zoom);
    // Content as large as the scroll view leaves no range to scroll at scale 1, which is why the
    // first drag falls to the root's pan.
    scroll->setContentSize({400, 400});
    scroll->setMinimumZoomScale(1);
    scroll->setMaximumZoomScale(3);
    view->addSubview(scroll);

    touch(1, TouchPhase::Began, 200, 200);
    drag(1, 200, 200, 200, 260, 3, 0.01);
    touch(1, TouchPhase::Ended, 200, 260);
    EXPECT_EQ(events.front(), "pan:began");  // nothing to scroll: the root's pan
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));

    // Two fingers that spread zoom, and are no two-finger tap.
    events.clear();
    window->sendTouches({{1, TouchPhase::Began, {150, 200}}, {2, TouchPhase::Began, {250, 200}}}, clock.now());
    // The distance doubles from 100 to 200 points, so the zoom becomes 2, within the limits of 1
    // and 3, and the display view grows from 400 to 800 points a side.
    window->sendTouches({{1, TouchPhase::Moved, {100, 200}}, {2, TouchPhase::Moved, {300, 200}}}, clock.now());
    window->sendTouches({{1, TouchPhase::Ended, {100, 200}}, {2, TouchPhase::Ended, {300, 200}}}, clock.now());
    EXPECT_TRUE(events.empty());
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2);
    EXPECT_EQ(display->frame().size, (Size{800, 800}));

    // Zoomed, a drag scrolls the picture instead of reaching the root's pan; taps still arrive.
    Point before = scroll->contentOffset();
    touch(1, TouchPhase::Began, 200, 200);
    // The finger moves up 50 points, so the offset grows by 50. At scale 2 the 800 point picture
    // in a 400 point view has the range for it.
    drag(1, 200, 200, 200, 150, 3, 0.01);
    touch(1, TouchPhase::Ended, 200, 150);
    EXPECT_TRUE(events.empty());
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, before.y + 50);
    touch(1, TouchPhase::Began, 10, 10);
    touch(1, TouchPhase::Ended, 10, 10);
    EXPECT_EQ(events, (Strings{"tap:ended"}));
    // Locations are taken in the root view, so the scrolled and zoomed picture does not shift the
    // tap's point.
    EXPECT_EQ(points.back(), (Point{10, 10}));
}

TEST_F(Gestures, ATapThatRequiresADoubleTapToFailWaitsForIt)
{
    auto doubleTap = TapGestureRecognizer::create();
    doubleTap->setNumberOfTapsRequired(2);
    record(doubleTap, "double");
    view->addGestureRecognizer(doubleTap);
    // Without this link the single tap would report at the first lift, as it does in the plain tap
    // test, and a double tap would always come with a single one.
    tap->requireGestureRecognizerToFail(doubleTap);

    touch(1, TouchPhase::Began, 50, 50);
    touch(1, TouchPhase::Ended, 50, 50);
    EXPECT_TRUE(events.empty());  // the double tap might still come
    clock.advance(0.4);
    EXPECT_EQ(events, (Strings{"tap:ended"}));

    events.clear();
    touch(1, TouchPhase::Began, 50, 50);
    touch(1, TouchPhase::Ended, 50, 50);
    clock.advance(0.1);
    // Another finger id, 0.1 s later and 2 points away, still makes the second tap. The 0.5 s
    // afterwards give a single tap that was merely delayed the time to show up in the list.
    touch(2, TouchPhase::Began, 52, 50);
    touch(2, TouchPhase::Ended, 52, 50);
    clock.advance(0.5);
    EXPECT_EQ(events, (Strings{"double:ended"}));
}

TEST_F(Gestures, AMoveInTheSameInstantGivesABoundedVelocity)
{
    Point velocity;
    pan->addTarget([&](GestureRecognizer&) { velocity = pan->velocityInView(view.get()); });
    touch(1, TouchPhase::Began, 100, 100);
    touch(1, TouchPhase::Moved, 100, 180);  // a wheel notch: the synthetic finger moves at once
    ASSERT_FALSE(events.empty());
    // Both touches carry the same clock time, so plain distance over time would divide by zero.
    // The expected 80 * 120 = 9600 points per second amounts to counting the move as if it took
    // 1/120 s.
    EXPECT_NEAR(velocity.y, 80 * 120, 1) << "80 points over the shortest span a screen reports";
}
