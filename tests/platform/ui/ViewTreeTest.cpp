/*
 * Covers the view tree without touches: frame geometry, the pairing of subviews with their layers,
 * hit testing, point conversion, layout, autoresizing and aspect fitting. Most cases build a small
 * tree, change one property and compare frames or parents worked out by hand. The last one
 * concerns display listeners, which are registered globally and notified from another thread, so
 * it has to unregister what it leaves behind.
 */
#include "platform/ui/View.h"

#include "platform/ui/Layer.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace ui;

TEST(Geometry, FrameFollowsBoundsPositionAndScale)
{
    auto v = View::create({10, 20, 100, 50});
    // The centre is the origin plus half the size: 10 + 100 / 2 = 60 and 20 + 50 / 2 = 45.
    EXPECT_EQ(v->center(), (Point{60, 45}));
    EXPECT_EQ(v->bounds(), (Rect{0, 0, 100, 50}));
    v->setTransform(Transform::makeScale(2, 2));
    // Scaled about the centre: the frame grows around it and the bounds stay.
    EXPECT_EQ(v->frame(), (Rect{-40, -5, 200, 100}));
    EXPECT_EQ(v->bounds().size, (Size{100, 50}));
    v->setTransform(Transform::identity());
    v->setCenter({0, 0});
    EXPECT_EQ(v->frame(), (Rect{-50, -25, 100, 50}));
}

TEST(ViewTree, SubviewsLayersAndTags)
{
    auto root = View::create({0, 0, 100, 100});
    auto a = View::create({0, 0, 10, 10});
    auto b = View::create({0, 0, 10, 10});
    auto extra = Layer::create();
    // Added before the subviews, so this layer takes index 0 and the subview layers follow from
    // index 1. It stays behind when both subviews have left, which is the one sublayer counted at
    // the end.
    root->layer()->addSublayer(extra);
    root->addSubview(a);
    root->addSubview(b);
    b->setTag(7);
    EXPECT_EQ(root->viewWithTag(7), b.get());
    EXPECT_EQ(root->viewWithTag(8), nullptr);
    EXPECT_EQ(a->superview(), root.get());
    // Subview layers are sublayers in subview order; other sublayers stay where they were.
    ASSERT_EQ(root->layer()->sublayers().size(), 3u);
    EXPECT_EQ(root->layer()->sublayers()[1], a->layer());
    EXPECT_EQ(root->layer()->sublayers()[2], b->layer());
    // The view is already a subview, so inserting it again moves it to the front of the list and
    // does not add it twice.
    root->insertSubview(b, 0);
    EXPECT_EQ(root->subviews().front(), b);
    EXPECT_EQ(root->layer()->sublayers()[1], b->layer());
    root->bringSubviewToFront(b.get());
    EXPECT_EQ(root->subviews().back(), b);
    a->removeFromSuperview();
    EXPECT_EQ(a->superview(), nullptr);
    EXPECT_EQ(a->layer()->superlayer(), nullptr);
    EXPECT_EQ(root->subviews().size(), 1u);
    // Adding to another parent moves it.
    auto other = View::create();
    other->addSubview(b);
    EXPECT_TRUE(root->subviews().empty());
    EXPECT_EQ(root->layer()->sublayers().size(), 1u);
}

TEST(ViewTree, HitTestingAndPointConversion)
{
    auto window = Window::create({0, 0, 320, 480});
    auto scroll = View::create({0, 0, 320, 480});
    auto content = View::create({0, 0, 640, 960});
    auto button = View::create({100, 100, 50, 50});
    window->addSubview(scroll);
    scroll->addSubview(content);
    content->addSubview(button);
    // Moving the bounds origin shifts what is drawn inside without changing any frame. Window
    // point (75, 75) becomes (125, 125) in the content, which is (25, 25) inside the button at
    // (100, 100).
    scroll->setBounds({50, 50, 320, 480});  // scrolled by (50, 50)

    EXPECT_EQ(window->hitTest({75, 75}, nullptr), button.get());
    EXPECT_EQ(button->convertPointFromView({75, 75}, nullptr), (Point{25, 25}));
    EXPECT_EQ(button->convertPointToView({0, 0}, window.get()), (Point{50, 50}));
    // The content's frame starts at the scroll view's bounds coordinate (0, 0), so points are the
    // same in both; the scroll offset matters when converting further out to the window.
    EXPECT_EQ(content->convertPointToView({100, 100}, scroll.get()), (Point{100, 100}));
    EXPECT_EQ(button->window(), window.get());

    // A button that takes no touches is passed over and the point falls to the content behind it.
    // Hiding it or making it fully transparent has the same effect.
    button->setUserInteractionEnabled(false);
    EXPECT_EQ(window->hitTest({75, 75}, nullptr), content.get());
    button->setUserInteractionEnabled(true);
    button->setHidden(true);
    EXPECT_EQ(window->hitTest({75, 75}, nullptr), content.get());
    button->setHidden(false);
    button->setAlpha(0);
    EXPECT_EQ(window->hitTest({75, 75}, nullptr), content.get());
    // x = 400 lies outside the 320 point wide window, so there is no view to return, although the
    // content itself is 640 points wide.
    EXPECT_EQ(window->hitTest({400, 10}, nullptr), nullptr);

    // A scaled view maps points through its transform.
    content->setTransform(Transform::makeScale(2, 2));
    // The content's centre is (320, 480). Scaling by 2 about it puts the top left corner at 320 -
    // 640 = -320 and 480 - 960 = -480.
    Point p = content->convertPointToView({0, 0}, scroll.get());
    EXPECT_DOUBLE_EQ(p.x, -320);
    EXPECT_DOUBLE_EQ(p.y, -480);
}

namespace {
// Counts its layout passes and stretches each sublayer over its bounds, whether the layer belongs
// to a subview or was added on its own.
struct LayoutCounter : View {
    int layouts = 0;
    void layoutSubviews() override
    {
        ++layouts;
        for (auto& l : layer()->sublayers())
            l->setFrame(bounds());
    }
};
} // namespace

TEST(ViewTree, LayoutRunsWhenNeededAndMovesSublayers)
{
    auto v = std::make_shared<LayoutCounter>();
    auto child = View::create({5, 5, 1, 1});
    auto plain = Layer::create();
    v->addSubview(child);
    v->layer()->addSublayer(plain);
    v->setFrame({0, 0, 200, 100});
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 1);
    // Nothing has changed since the first pass, so asking again must not run layout a second time.
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 1);
    // Only the child's layer was given a frame, yet the view reports it: a view and its layer
    // share one geometry.
    EXPECT_EQ(child->frame(), (Rect{0, 0, 200, 100}));
    EXPECT_EQ(plain->frame(), (Rect{0, 0, 200, 100}));
    v->setFrame({0, 0, 100, 200});  // a size change asks for layout again
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 2);
    EXPECT_EQ(child->frame(), (Rect{0, 0, 100, 200}));
}

TEST(ViewTree, AutoresizingFollowsTheSuperviewsSize)
{
    auto root = View::create({0, 0, 1024, 768});
    auto fill = View::create({0, 0, 1024, 768});
    fill->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    auto centred = View::create({412, 284, 200, 200});  // margins 412 and 412, 284 and 284
    // With all four margins flexible the size is kept and the change is split between opposite
    // margins. The width shrinks by 256, so the left margin becomes 412 - 128 = 284; the height
    // grows by 256, so the top becomes 284 + 128 = 412.
    centred->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                 AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
    auto pinned = View::create({10, 10, 50, 50});
    root->addSubview(fill);
    root->addSubview(centred);
    root->addSubview(pinned);
    // The resize has to come after the subviews were added at the old size, because their new
    // frames are worked out from the difference. The view without a mask keeps its frame.
    root->setFrame({0, 0, 768, 1024});  // rotated
    EXPECT_EQ(fill->frame(), (Rect{0, 0, 768, 1024}));
    EXPECT_EQ(centred->frame(), (Rect{284, 412, 200, 200}));
    EXPECT_EQ(pinned->frame(), (Rect{10, 10, 50, 50}));
}

TEST(Geometry, AspectFitAndFill)
{
    ui::Rect box{10, 20, 400, 300};
    // Fit takes the smaller of the two side ratios and Fill the larger, and the result is centred
    // in the box. For 160 by 90 they are 400 / 160 = 2.5 and 300 / 90 = 3.33: Fit gives 400 by 225
    // with y = 20 + 75 / 2 = 57.5, while Fill gives 533.33 by 300 with x = 10 - 133.33 / 2 =
    // -56.67.
    struct Case {
        ui::Size content;
        ui::AspectMode mode;
        ui::Rect expected;
    } cases[] = {
        {{160, 90}, ui::AspectMode::Fit, {10, 57.5, 400, 225}},   // wider: bands above and below
        {{90, 160}, ui::AspectMode::Fit, {125.625, 20, 168.75, 300}},  // taller: bands left and right
        {{160, 90}, ui::AspectMode::Fill, {-56.666666666666686, 20, 533.33333333333337, 300}},
        {{4, 3}, ui::AspectMode::Fit, box},
        {{0, 3}, ui::AspectMode::Fit, box},  // empty content: the box
    };
    for (const auto& c : cases) {
        ui::Rect r = ui::aspectRect(c.content, box, c.mode);
        EXPECT_NEAR(r.minX(), c.expected.minX(), 1e-9);
        EXPECT_NEAR(r.minY(), c.expected.minY(), 1e-9);
        EXPECT_NEAR(r.width(), c.expected.width(), 1e-9);
        EXPECT_NEAR(r.height(), c.expected.height(), 1e-9);
    }
}

namespace {

// Adds a second listener and removes itself from inside its own call.
struct SelfRemovingListener final : ui::DisplayListener {
    struct Counter final : ui::DisplayListener {
        std::atomic<int> calls{0};
        void displayNeeded() override { ++calls; }
    } other;
    // Atomic because the notifying thread raises it and the test's own thread reads it.
    std::atomic<int> calls{0};
    void displayNeeded() override
    {
        ++calls;
        // Both calls change the listener list while a notification is going through it, so the
        // notifier must neither hold a lock that these need nor trip over the changed list.
        ui::addDisplayListener(&other);
        ui::removeDisplayListener(this);
    }
};

} // namespace

TEST(DisplayListeners, MayAddAndRemoveListenersFromTheirCall)
{
    auto listener = std::make_shared<SelfRemovingListener>();
    ui::addDisplayListener(listener.get());
    // On another thread, as the display layer calls; a deadlock fails by the
    // deadline (the thread keeps what it uses).
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The lambda holds its own shared pointers, so the detached thread can outlive a test that
    // gave up at the deadline without touching freed objects.
    std::thread([done, listener] {
        ui::notifyDisplayNeeded();
        ui::notifyDisplayNeeded();
        done->set_value();
    }).detach();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "deadlocked";
    // The inner listener is a member of the outer one and must leave the global list before that
    // is destroyed. The outer one already took itself out in the first round.
    ui::removeDisplayListener(&listener->other);
    EXPECT_EQ(listener->calls, 1) << "not called once removed";
    EXPECT_EQ(listener->other.calls, 1) << "added during the first round, called in the second";
}
