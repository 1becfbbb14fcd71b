// The display screen in this process, driven by a desktop over loopback TCP.

#include "tests/app/DisplayScreenFixture.h"

#include "app/VLDisplayView.h"
#include "app/VLWaitViewController.h"

using namespace vell::testing;

TEST_F(DisplayScreenTest, RotationDuringAStreamSaysDeviceResizeAndRelaysTheViews)
{
    connectDesktop(desktop);
    command(desktop, "startStream");
    ASSERT_TRUE(pump([&] { return vc->waitVC() == nullptr && !vc->isOverlayEndPending(); }));
    delegate->window()->resizeTo({768, 1000});
    auto resize = waitForEvent(desktop, "DeviceResize");
    ASSERT_TRUE(resize);
    EXPECT_EQ(resize->find("width")->asReal(), 768);
    EXPECT_EQ(resize->find("height")->asReal(), 1000);
    delegate->window()->layoutTree();
    auto frameOf = [](const ui::View& v) { return v.frame(); };
    EXPECT_EQ(frameOf(*vc->view()).size.width, 768);
    EXPECT_EQ(frameOf(*vc->scrollView()).size.width, 768);
    EXPECT_EQ(frameOf(*vc->displayView()).size.width, 768);
    EXPECT_EQ(vc->displayLayer()->frame().size.width, 768);
    EXPECT_EQ(vc->displayLayer()->frame().size.height, 1000);
    EXPECT_TRUE(vc->isWaitUI());
    EXPECT_FALSE(vc->bStreaming());
}
