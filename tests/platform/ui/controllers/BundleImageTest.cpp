/*
 * Writes pictures and a storyboard to a temporary folder, opens it as a bundle and checks that
 * images load by name, both directly and through an image view in the storyboard. Files that are
 * broken or absent must give a null image. The Qt application is set up first, and the folder is
 * removed at the end.
 */
#include "platform/ui/BundleImage.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/StoryboardRegistry.h"
#include "platform/ui/qt/QtPainter.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>

#include "tests/platform/ui/qt/QtTestApp.h"

#include <filesystem>
#include <fstream>

using namespace ui;

namespace {

// Receives the image view through its outlet and holds it weakly, so the view tree remains the
// owner.
class ImageHolder : public ViewController {
public:
    void setPicture(std::shared_ptr<ImageView> v) { picture = v; }
    std::weak_ptr<ImageView> picture;
};

TEST(BundleImage, ResourcesDecodeAtScaleOneAndReachStoryboards)
{
    qtTestApp();
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("vell-images-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    QImage red(6, 4, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(QString::fromStdString((dir / "usb.png").string())));
    ASSERT_TRUE(red.save(QString::fromStdString((dir / "photo.jpg").string()), "JPEG"));
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // bundle is read.
    std::ofstream(dir / "broken.png") << "not a picture";
    auto bundle = foundation::Bundle::create(dir.string());

    // Found without its extension as usb.png, whereas the JPEG below is asked for by its full file
    // name.
    ImagePtr usb = imageNamed("usb", bundle);
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->size(), (Size{6, 4}));
    EXPECT_EQ(usb->scale(), 1.0);
    EXPECT_EQ(unpremultiply(usb->pixel(2, 2)), (RGBA{255, 0, 0, 255}));
    EXPECT_TRUE(imageNamed("photo.jpg", bundle));
    EXPECT_FALSE(imageNamed("broken", bundle));
    EXPECT_FALSE(imageNamed("missing", bundle));

    // The class and its outlet are registered before the storyboard is instantiated, because the
    // scene refers to both by name. The outlet entry links "picture" to the view whose id is "p".
    StoryboardClass<ImageHolder>("ImageHolder", "ViewController").outlet("picture", &ImageHolder::setPicture);
    std::ofstream(dir / "Pictures.storyboard")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>initialScene</key><string>s</string>"
           "<key>scenes</key><array><dict><key>identifier</key><string>s</string><key>class</key><string>ImageHolder</string>"
           "<key>view</key><dict><key>subviews</key><array><dict><key>class</key><string>ImageView</string>"
           "<key>id</key><string>p</string><key>image</key><string>usb</string></dict></array></dict>"
           "<key>outlets</key><dict><key>picture</key><string>p</string></dict></dict></array></dict></plist>";
    auto vc = std::dynamic_pointer_cast<ImageHolder>(Storyboard::storyboardWithName("Pictures", bundle)->instantiateInitialViewController());
    ASSERT_TRUE(vc);
    vc->view();
    ASSERT_TRUE(vc->picture.lock());
    ASSERT_TRUE(vc->picture.lock()->image());
    EXPECT_EQ(vc->picture.lock()->image()->size(), (Size{6, 4}));
    fs::remove_all(dir);
}

} // namespace
