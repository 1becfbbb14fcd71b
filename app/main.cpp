// Vell Display: the device side of an extra-screen pair. Listens on
// 127.0.0.1:23471 for the desktop companion and shows what it sends.
//
//   vell-display [--window WIDTHxHEIGHT]
//
// Full screen on the primary screen by default; --window shows a window of
// that size instead, whose resizing is the device turning.

#include "app/VLApplication.h"
#include "platform/components/ImageEffects.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/qt/ApplicationMain.h"

int main(int argc, char** argv)
{
    VLRegisterClasses();
    components::installVisualEffectBlur();
    ui::Storyboard::installMainInterfaceLoader();
    return ui::ApplicationMain(argc, argv, "", "VLAppDelegate");
}
