// The wait HUD (a spinner, made once) and the desktop's short messages (a
// text-only square box each). A message never shows over the wait HUD: it
// ends the wait overlay and tries again every 0.1 s until the HUD is gone.

#include "app/VLViewController.h"

#include "platform/components/ProgressHUD.h"
#include "platform/ui/Clock.h"

namespace {

std::shared_ptr<components::ProgressHUD> makeHUD()
{
    auto hud = components::ProgressHUD::create(components::HUDStyle::Dark);
    hud->setAnimation(components::HUDFadeZoomAnimation::create());
    const auto& box = hud->boxView()->layer();
    box->setShadowColor(ui::Color::black());
    box->setShadowOffset({0, 0});
    box->setShadowOpacity(0.4);
    box->setShadowRadius(8.0);
    return hud;
}

} // namespace

void VLViewController::setupHUD() { _HUD = makeHUD(); }

void VLViewController::showMessageHUD(const std::string& text, double duration)
{
    if (_HUD && _HUD->isVisible()) {
        // One end of the overlay per wait: the retries only wait for it.
        if (!_overlayEndPending)
            unwaitUI();
        std::weak_ptr<VLViewController> weak = sharedSelf();
        ui::clock().schedule(0.1, [weak, text, duration] {
            if (auto self = weak.lock())
                self->showMessageHUD(text, duration);
        });
        return;
    }
    auto hud = makeHUD();
    hud->textLabel()->setText(text);
    hud->setIndicatorView(nullptr);
    hud->setSquare(true);
    hud->showInView(view());
    hud->dismissAfterDelay(duration);
}

void VLViewController::dismissHUD()
{
    if (_HUD && _HUD->isVisible())
        _HUD->dismiss();
}
