// The wait screen drawn offscreen for pad and phone, both orientations, at 1x
// and 2x, with a cable (hints shown) and without: every outlet lies inside the
// window with a size, no two outlets that are shown together overlap, and
// every text fits its label. The pictures stay in <build>/screenshots, named
// wait-<pad|phone>-<landscape|portrait>-<1x|2x>[-nocable].png.

#include "tests/app/WaitScreenFixture.h"

#include "platform/ui/qt/QtPainter.h"

#include <QImage>

#include <map>

using namespace vell::testing;

namespace {

// Only the landscape size is stored; the portrait runs swap its width and height.
struct Layout {
    const char* device;
    const char* storyboard;
    ui::Size landscape;
};

// Every outlet of the scene by name, and whether it is drawn (it and all its ancestors shown).
std::map<std::string, std::shared_ptr<ui::View>> outlets(const VLWaitViewController& s)
{
    // An outlet that is not connected stays in the map as a null pointer, so the test can report
    // it by name. Each name must be unique, since a map drops a second entry with the same key
    // without notice.
    return {
        {"deviceIV", s.deviceIV()}, {"usbIV", s.usbIV()}, {"smileIV", s.smileIV()},
        {"desktopLabel1", s.desktopLabel1()}, {"desktopLabel2", s.desktopLabel2()},
        {"desktopLabel3", s.desktopLabel3()}, {"desktopLabel3Air", s.desktopLabel3Air()},
        {"desktopButton", s.desktopButton()}, {"infoButton", s.infoButton()}, {"rateButton", s.rateButton()},
        {"mailButton", s.mailButton()}, {"airButton", s.airButton()}, {"statusLabel", s.statusLabel()},
        {"settingsView", s.settingsView()}, {"autoConnectionLabel", s.autoConnectionLabel()},
        {"airModeSwitch", s.airModeSwitch()}, {"autoConnectSwitch", s.autoConnectSwitch()},
        {"resetTrustedButton", s.resetTrustedButton()}, {"stylusVendorLabel", s.stylusVendorLabel()},
        {"stylusNameLabel", s.stylusNameLabel()}, {"stylusImageView", s.stylusImageView()},
        {"stylusSettingView", s.stylusSettingView()}, {"button1Label", s.button1Label()},
        {"button2Label", s.button2Label()}, {"handPositionLabel", s.handPositionLabel()},
        {"palmRejectionLabel", s.palmRejectionLabel()}, {"autoPairLabel", s.autoPairLabel()},
        {"button1Button", s.button1Button()}, {"button2Button", s.button2Button()},
        {"handPositionButton", s.handPositionButton()}, {"palmRejectionSwitch", s.palmRejectionSwitch()},
        {"autoPairSwitch", s.autoPairSwitch()}, {"stylusButton", s.stylusButton()}, {"doneButton", s.doneButton()},
    };
}

// Converts two opposite corners rather than taking the view's own size, so the result is the
// extent as it appears in the window. A null target view stands for window coordinates.
ui::Rect inWindow(const ui::View& v)
{
    ui::Point a = v.convertPointToView({0, 0}, nullptr);
    ui::Point b = v.convertPointToView({v.bounds().width(), v.bounds().height()}, nullptr);
    return {a.x, a.y, b.x - a.x, b.y - a.y};
}

// The outermost hidden view among the view and its ancestors: views that
// share it are shown together (nullptr: shown now).
const ui::View* hiddenGroup(const ui::View& v)
{
    // The walk goes on to the root and keeps overwriting the result, so the last hidden ancestor
    // wins. A label hidden by itself inside a hidden panel thus belongs to the panel's group, like
    // its neighbours there.
    const ui::View* group = nullptr;
    for (const ui::View* p = &v; p; p = p->superview())
        if (p->isHidden())
            group = p;
    return group;
}

// Rectangles must cross by more than half a point on both axes to count. If one ends at 100, a
// neighbour starting at 99.6 passes, while one starting at 99 overlaps.
bool overlaps(const ui::Rect& a, const ui::Rect& b)
{
    return a.minX() < b.maxX() - 0.5 && b.minX() < a.maxX() - 0.5 && a.minY() < b.maxY() - 0.5 &&
           b.minY() < a.maxY() - 0.5;
}

} // namespace

// Runs 16 combinations of device, orientation, scale and cable, and builds a new screen for each.
// Scale, idiom and cable are set before the scene is shown, so that it loads under the same
// conditions it is then checked against.
TEST_F(WaitScreenTest, EveryOutletIsOnScreenApartAndReadableOnPadAndPhoneBothWaysAtBothScales)
{
    // VELL_BINARY_DIR must be set in the environment: getenv returns null otherwise, and a path
    // cannot be made from null.
    const std::filesystem::path dir = std::filesystem::path(std::getenv("VELL_BINARY_DIR")) / "screenshots";
    std::filesystem::create_directories(dir);
    for (const Layout& layout : {Layout{"pad", "MainStoryboard_iPad", {1024, 768}},
                                 Layout{"phone", "MainStoryboard_iPhone", {568, 320}}}) {
        for (bool portrait : {false, true}) {
            for (double scale : {1.0, 2.0}) {
                for (bool cable : {true, false}) {
                    const std::string name = std::string("wait-") + layout.device + "-" +
                                             (portrait ? "portrait" : "landscape") + "-" + (scale > 1 ? "2x" : "1x") +
                                             (cable ? "" : "-nocable");
                    // The same checks run for every combination, so a failure message needs this
                    // name to tell which one broke.
                    SCOPED_TRACE(name);
                    ui::Size size = portrait ? ui::Size{layout.landscape.height, layout.landscape.width} : layout.landscape;
                    ui::Screen::mainScreen().overrideScale(scale);
                    ui::Device::currentDevice().overrideIdiom(std::string(layout.device) == "pad"
                                                                  ? ui::UserInterfaceIdiom::Pad
                                                                  : ui::UserInterfaceIdiom::Phone);
                    setCable(cable);
                    show(layout.storyboard, size);
                    // Frames must be settled before they are measured below.
                    window->layoutTree();
                    run(1.02);  // the blink that fits has just started: drawn near its starting alpha
                    ASSERT_EQ(screen->view()->frame().size, size);
                    // The cable decides which of the two animations runs, so exactly one is
                    // expected in each combination.
                    EXPECT_EQ(screen->isMacAnimation(), cable);
                    EXPECT_EQ(screen->isUSBAnimation(), !cable);
                    EXPECT_EQ(screen->desktopLabel1()->isHidden(), !cable);

                    const auto all = outlets(*screen);
                    const ui::Rect bounds{0, 0, size.width, size.height};
                    // Hidden outlets are measured too, so a panel that is closed at start must
                    // also fit the window.
                    for (const auto& [outlet, view] : all) {
                        // Stops the test here, because the pointer is dereferenced on the next
                        // line.
                        ASSERT_TRUE(view) << outlet << " is not connected";
                        const ui::Rect r = inWindow(*view);
                        EXPECT_GT(r.width(), 0) << outlet;
                        EXPECT_GT(r.height(), 0) << outlet;
                        EXPECT_TRUE(r.minX() >= 0 && r.minY() >= 0 && r.maxX() <= bounds.maxX() &&
                                    r.maxY() <= bounds.maxY())
                            << outlet << " lies outside the window";
                        if (auto label = std::dynamic_pointer_cast<ui::Label>(view); label && label->text()) {
                            // The huge box puts no limit on the text, so this is the width it
                            // needs on a single line.
                            const ui::Size fits = label->sizeThatFits({1e6, 1e6});
                            // A one-line label is judged by width. Other labels may wrap, so their
                            // text is laid out at the actual width and the resulting height is
                            // compared. Half a point is allowed for rounding.
                            if (label->numberOfLines() == 1)
                                EXPECT_LE(fits.width, r.width() + 0.5) << outlet << " cuts its text";
                            else
                                EXPECT_LE(label->sizeThatFits({r.width(), 1e6}).height, r.height() + 0.5) << outlet;
                        }
                        if (auto image = std::dynamic_pointer_cast<ui::ImageView>(view)) {
                            EXPECT_TRUE(image->image()) << outlet << " has no picture";
                        }
                        if (auto button = std::dynamic_pointer_cast<ui::Button>(view)) {
                            EXPECT_TRUE(button->currentImage() || button->currentTitle()) << outlet;
                            if (auto image = button->currentImage()) {
                                // At 2x the button must hold the 2x picture; a 1x picture would be
                                // stretched.
                                EXPECT_EQ(image->scale(), scale) << outlet << " draws a picture of another scale";
                            }
                        }
                    }
                    // The inner loop starts behind the outer one, so each pair is compared once
                    // and no view is compared with itself.
                    for (auto a = all.begin(); a != all.end(); ++a)
                        for (auto b = std::next(a); b != all.end(); ++b) {
                            const ui::View& va = *a->second;
                            const ui::View& vb = *b->second;
                            // A container covers its own subviews by design, so such pairs are
                            // left out.
                            if (va.isDescendantOfView(&vb) || vb.isDescendantOfView(&va))
                                continue;
                            // Views from different groups are not shown at the same time by
                            // opening one panel, so they may share the same place. Two views
                            // inside the same hidden panel are still compared.
                            if (hiddenGroup(va) != hiddenGroup(vb))
                                continue;
                            EXPECT_FALSE(overlaps(inWindow(va), inWindow(vb))) << a->first << " overlaps " << b->first;
                        }

                    auto picture = screen->view()->snapshotImage(scale);
                    ASSERT_TRUE(picture);
                    // Sizes are in points and the picture is in pixels: 1024 points at 2x make
                    // 2048 pixels.
                    EXPECT_EQ(picture->pixelWidth(), int(size.width * scale));
                    // The file format follows from the .png ending, and save returns false if the
                    // file cannot be written.
                    EXPECT_TRUE(ui::qt::wrapImage(*picture).save(QString::fromStdString((dir / (name + ".png")).string())));

                    // Detaches the controller from the window before both references are dropped,
                    // so that the next combination starts without this screen.
                    window->setRootViewController(nullptr);
                    window.reset();
                    screen.reset();
                    // Runs a little over a second so that pending one-second timer work of the old
                    // screen can finish before the overrides change again.
                    run(1.1);
                }
            }
        }
    }
}
