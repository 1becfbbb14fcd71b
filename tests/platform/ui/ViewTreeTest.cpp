#include "platform/ui/View.h"

#include "platform/ui/Window.h"

#include <gtest/gtest.h>

using namespace ui;

TEST(Geometry, FrameFollowsBoundsPositionAndScale)
{
    auto v = View::create({10, 20, 100, 50});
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
    scroll->setBounds({50, 50, 320, 480});  // scrolled by (50, 50)

    EXPECT_EQ(window->hitTest({75, 75}, nullptr), button.get());
    EXPECT_EQ(button->convertPointFromView({75, 75}, nullptr), (Point{25, 25}));
    EXPECT_EQ(button->convertPointToView({0, 0}, window.get()), (Point{50, 50}));
    EXPECT_EQ(content->convertPointToView({100, 100}, scroll.get()), (Point{100, 100}));
    EXPECT_EQ(button->window(), window.get());

    button->setUserInteractionEnabled(false);
    EXPECT_EQ(window->hitTest({75, 75}, nullptr), content.get());
    button->setUserInteractionEnabled(true);
    button->setHidden(true);
    EXPECT_EQ(window->hitTest({75, 75}, nullptr), content.get());
    button->setHidden(false);
    button->setAlpha(0);
    EXPECT_EQ(window->hitTest({75, 75}, nullptr), content.get());
    EXPECT_EQ(window->hitTest({400, 10}, nullptr), nullptr);

    // A scaled view maps points through its transform.
    content->setTransform(Transform::makeScale(2, 2));
    Point p = content->convertPointToView({0, 0}, scroll.get());
    EXPECT_DOUBLE_EQ(p.x, -320);
    EXPECT_DOUBLE_EQ(p.y, -480);
}

namespace {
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
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 1);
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
    centred->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                 AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
    auto pinned = View::create({10, 10, 50, 50});
    root->addSubview(fill);
    root->addSubview(centred);
    root->addSubview(pinned);
    root->setFrame({0, 0, 768, 1024});  // rotated
    EXPECT_EQ(fill->frame(), (Rect{0, 0, 768, 1024}));
    EXPECT_EQ(centred->frame(), (Rect{284, 412, 200, 200}));
    EXPECT_EQ(pinned->frame(), (Rect{10, 10, 50, 50}));
}
