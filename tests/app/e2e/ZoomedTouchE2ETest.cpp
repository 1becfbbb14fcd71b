// Touches on a zoomed and scrolled display, from the window's touch input to
// the event on the desktop's socket: the application in this process (no
// pointer device can pinch), the desktop over loopback TCP.

#include "tests/app/DisplayScreenFixture.h"

#include "platform/ui/ScrollView.h"

using namespace vell::testing;

namespace {

class ZoomedTouchE2ETest : public DisplayScreenTest {
protected:
    void stream()
    {
        connectDesktop(desktop);
        command(desktop, "Version:2.1 os:14.2 hw:MacBookPro18,1 protocol:1.0.5 h264:1");
        command(desktop, "size:1920x1080");
        command(desktop, "startStream");
        ASSERT_TRUE(pump([&] { return vc->waitVC() == nullptr; }));
    }
    void touch(long id, ui::TouchPhase phase, ui::Point p) { delegate->window()->sendTouches({{id, phase, p}}); }
    // A one-finger tap at p, and the point the desktop was sent for it.
    std::optional<std::pair<double, double>> tap(ui::Point p)
    {
        std::size_t before = eventsNamed(desktop, "SingleTap").size();
        touch(1, ui::TouchPhase::Began, p);
        touch(1, ui::TouchPhase::Ended, p);
        auto e = waitForEvent(desktop, "SingleTap", before + 1);
        if (!e)
            return std::nullopt;
        return std::make_pair(e->find("x")->asReal(), e->find("y")->asReal());
    }
    // Two fingers from `from` apart to `to` apart, about the middle of the view.
    void pinch(double from, double to)
    {
        const double cx = 512, cy = 384;
        delegate->window()->sendTouches({{11, ui::TouchPhase::Began, {cx - from / 2, cy}},
                                         {12, ui::TouchPhase::Began, {cx + from / 2, cy}}});
        for (int step = 1; step <= 10; ++step) {
            double d = from + (to - from) * step / 10;
            delegate->window()->sendTouches({{11, ui::TouchPhase::Moved, {cx - d / 2, cy}},
                                             {12, ui::TouchPhase::Moved, {cx + d / 2, cy}}});
        }
        delegate->window()->sendTouches({{11, ui::TouchPhase::Ended, {cx - to / 2, cy}},
                                         {12, ui::TouchPhase::Ended, {cx + to / 2, cy}}});
        pumpFor(std::chrono::milliseconds(20));
    }
};

// The worked example: zoom 2 (the display view 2048 × 768 × 2), scrolled by
// (512, 384), a 1920 × 1080 picture: the view's top-left corner is a quarter
// across and a sixth down the picture.
TEST_F(ZoomedTouchE2ETest, TapOnAZoomedScrolledDisplayIsAPointOfThePicture)
{
    stream();
    auto scroll = vc->scrollView();
    scroll->setZoomScale(2.0);
    scroll->setContentOffset({512, 384});
    auto p = tap({0, 0});
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->first, 0.25, 1e-9);
    EXPECT_NEAR(p->second, 1.0 / 6, 1e-9);
    // (512, 384) plus the offset is the middle of the zoomed display: the picture's middle.
    auto centre = tap({512, 384});
    ASSERT_TRUE(centre);
    EXPECT_NEAR(centre->first, 0.5, 1e-9);
    EXPECT_NEAR(centre->second, 0.5, 1e-9);
}

// A pinch zooms the display between 1 and 3 times; a tap then still lands on
// the picture's point under the finger.
TEST_F(ZoomedTouchE2ETest, PinchZoomsWithinOneToThreeAndTapsFollow)
{
    stream();
    auto scroll = vc->scrollView();
    pinch(100, 1000);  // ten times apart: held at 3
    EXPECT_NEAR(scroll->zoomScale(), 3.0, 1e-9);
    // Whatever the offset the pinch left, the picture's middle is under the view's point that shows it.
    const ui::Point offset = scroll->contentOffset();
    const double s = scroll->zoomScale();
    auto p = tap({1024 * s / 2 - offset.x, 768 * s / 2 - offset.y});
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->first, 0.5, 1e-6);
    EXPECT_NEAR(p->second, 0.5, 1e-6);
    pinch(1000, 50);  // held at 1
    EXPECT_NEAR(scroll->zoomScale(), 1.0, 1e-9);
    auto q = tap({512, 96});
    ASSERT_TRUE(q);
    EXPECT_NEAR(q->first, 0.5, 1e-6);
    EXPECT_NEAR(q->second, 0.0, 1e-6);
}

} // namespace
