// The wait overlay: while the desktop prepares a stream (after a rotation, or
// on "waitASec") pictures are not taken, the display is blurred (or, on models
// without the blur, emptied and dimmed), the cursor is hidden and the wait HUD
// spins for at most the timeout. unwaitUI ends it: after a pause of 1 s (2 s
// after a long wait) when no wait screen is shown, the layer is flushed, the
// blur goes, the display fades back in over 1 s and the cursor comes back if
// it lies on the display.
//
// Every hand-off is queued on the main queue, never done at once; the pause
// sleeps a worker of the global queue and touches nothing of the screen.

#include "app/VLViewController.h"

#include "app/VLDisplayView.h"
#include "app/VLUtil.h"
#include "platform/components/ImageEffects.h"
#include "platform/components/ProgressHUD.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/StringRules.h"
#include "platform/ui/Device.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/VisualEffectView.h"
#include "platform/ui/Window.h"

#include <unistd.h>

namespace {

constexpr long kBlurTag = 100;

VLViewController::Pause& overlayPause()
{
    static VLViewController::Pause p = [](std::uint32_t us) { ::usleep(us); };
    return p;
}

// The live blur needs a system after 8.0; a system that gives no version is new.
bool systemAfter8()
{
    const std::string version = ui::Device::currentDevice().systemVersion();
    return version.empty()
           || foundation::compareNumeric(version, "8.0") == foundation::ComparisonResult::OrderedDescending;
}

} // namespace

void VLViewController::setPauseForTesting(Pause p)
{
    overlayPause() = p ? std::move(p) : Pause([](std::uint32_t us) { ::usleep(us); });
}

void VLViewController::waitUI(bool waitUI, bool, double timeout, const std::optional<std::string>& errorMessage)
{
    blurScreen();
    _bWaitUI = true;
    _bWaitLong = waitUI;
    _bStreaming = false;
    shutdownDecompressionSession();
    screenOffUI(timeout, errorMessage);
    hideCursor(true);
}

void VLViewController::screenOffUI(double timeout, const std::optional<std::string>&)
{
    dispatch::async(dispatch::mainQueue(), [self = sharedSelf(), timeout] {
        if (!VLUtil::supportBlur()) {
            if (self->_displayLayer)
                self->_displayLayer->flushAndRemoveImage();
            if (auto display = self->displayView())
                display->setAlpha(0.1);
        }
        if (self->_HUD) {
            self->_HUD->showInView(self->view());
            self->_HUD->dismissAfterDelay(timeout);
        }
    });
}

void VLViewController::blurScreen()
{
    if (!VLUtil::supportBlur())
        return;
    auto display = displayView();
    if (!display)
        return;
    // One blur view at a time: a second start does not pile another on the first.
    unblurScreen();
    ui::ViewPtr blur;
    if (systemAfter8() && !ui::isReduceTransparencyEnabled()) {
        auto effect = ui::VisualEffectView::create(ui::BlurEffect::effectWithStyle(ui::BlurEffectStyle::Dark));
        if (_newFrame.size.width != 0)
            effect->setFrame({_newFrame.origin, {2 * _newFrame.size.width, 2 * _newFrame.size.height}});
        else
            effect->setFrame(display->frame());
        blur = effect;
    } else {
        auto image = ui::ImageView::create(getBlurredScreenshot());
        const ui::ImagePtr& shot = image->image();
        image->setFrame({{0, 0}, shot ? shot->size() : ui::Size{}});
        blur = image;
    }
    blur->setTag(kBlurTag);
    display->addSubview(blur);
}

void VLViewController::unblurScreen()
{
    auto display = displayView();
    if (!display)
        return;
    const std::vector<ui::ViewPtr> subviews = display->subviews();
    for (const auto& subview : subviews)
        if (subview->tag() == kBlurTag)
            subview->removeFromSuperview();
}

ui::ImagePtr VLViewController::getBlurredScreenshot()
{
    ui::View* source = ui::Window::keyWindow();
    if (!source)
        source = view().get();
    const ui::Rect bounds = view()->bounds();
    // At scale 1: the blur takes the detail away anyway.
    ui::ImageContext context(bounds.size, 1.0);
    source->drawViewHierarchyInRect(context.painter(), bounds);
    ui::ImagePtr image = context.image();
    if (!image)
        return nullptr;
    components::BlurParameters lightDark;
    lightDark.radius = 40.0;
    lightDark.tint = components::TintColor::white(0.3, 0.73);
    lightDark.saturation = 1.8;
    return components::blurredImage(*image, lightDark);
}

void VLViewController::unwaitUI()
{
    const bool waitScreenHeld = _waitVC != nullptr;
    const bool waitLong = _bWaitLong;
    _overlayEndPending = true;
    dispatch::async(dispatch::globalQueue(), [self = sharedSelf(), waitScreenHeld, waitLong] {
        if (!waitScreenHeld)
            overlayPause()(waitLong ? 2'000'000 : 1'000'000);
        dispatch::async(dispatch::mainQueue(), [self] {
            if (self->_displayLayer) {
                self->_displayLayer->stopRequestingMediaData();
                self->_displayLayer->flush();
            }
            self->_bWaitUI = false;
            self->unblurScreen();
            self->screenOnUI();
            if (self->_cursorIsInVellDisplay)
                self->hideCursor(false);
        });
    });
}

void VLViewController::screenOnUI()
{
    dispatch::async(dispatch::mainQueue(), [self = sharedSelf()] {
        self->_bWaitLong = false;
        if (auto display = self->displayView()) {
            if (VLUtil::supportBlur())
                display->setAlpha(0.0);
            std::weak_ptr<VLDisplayView> weak = display;
            ui::View::animateWithDuration(1.0, 0.0, ui::AnimationOptionAllowUserInteraction, [weak] {
                if (auto d = weak.lock())
                    d->setAlpha(1.0);
            });
        }
        self->dismissHUD();
        self->_overlayEndPending = false;
    });
}

void VLViewController::hudWait()
{
    if (!_HUD || _HUD->isVisible())
        return;
    blurScreen();
    _HUD->showInView(view());
    _HUD->dismissAfterDelay(120.0);
}
