// The wait screen's own display and state: the cable poll, the blinks that
// say what to do next, the Wi-Fi monitor, the return to the foreground, the
// hidden Air-mode panel and the reset of the trusted desktops.
//
// Blink state (with bUSBAttached):
//
//   redraw, attached       usbIV opaque, _bUSBAnimation cleared; desktop blink in 1 s unless _bMacAnimation
//   redraw, not attached   USB blink in 1 s unless _bUSBAnimation
//   desktop blink start    button 0.3 <-> 0.0 every 3 s, hints shown, _bMacAnimation set
//   USB blink start        icon 1.0 <-> 0.0 every 3 s, _bUSBAnimation set; a desktop blink goes back to 0.3
//   poll tick              attached while the USB icon blinks: icon fades to opaque (no redraw); else redraw

#include "app/VLWaitViewController.h"

#include "app/VLApplication.h"
#include "app/VLSettings.h"
#include "app/VLViewController.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Device.h"
#include "platform/ui/StoryboardRegistry.h"

#include <limits>

namespace {

constexpr double kStartDelay = 1.0;  // a blink starts this long after the redraw that asked for it
constexpr double kPollInterval = 1.0;
constexpr double kBlinkDuration = 1.5;  // each way
constexpr double kStopDuration = 0.1;
// Shared by the blink's start, its end and viewWillAppear, so the button looks the same before,
// between and after blinks.
constexpr double kDesktopButtonRestAlpha = 0.3;

// The endless fade that both blinks use: to alpha 0 and back, from where the caller left it.
void blink(ui::View& view)
{
    // One way takes 1.5 s and autoreverse plays it back, which gives the 3 s cycle. The view's own
    // alpha is left at 0.0 meanwhile, so whoever ends the blink has to set an alpha again or the
    // view stays invisible.
    ui::View::animateWithDuration(
        kBlinkDuration, 0, ui::AnimationOptionAutoreverse,
        [&view] {
            // Has to be set inside the block, where it applies to the animation being built.
            ui::View::setAnimationRepeatCount(std::numeric_limits<double>::infinity());
            view.setAlpha(0.0);
        },
        [](bool) {});
}

// A short linear fade to `alpha` from what is drawn now, replacing a blink.
void settle(ui::View& view, double alpha)
{
    ui::View::beginAnimations(nullptr, nullptr);
    // Without this the fade would start from the alpha the blink left in the view, 0.0, and the
    // view would flash dark before settling.
    ui::View::setAnimationBeginsFromCurrentState(true);
    ui::View::setAnimationDuration(kStopDuration);
    ui::View::setAnimationCurve(ui::AnimationCurve::Linear);
    view.setAlpha(alpha);
    ui::View::commitAnimations();
}

} // namespace

void VLWaitViewController::registerStoryboardClass()
{
    using W = VLWaitViewController;
    // These strings are what the storyboard is matched against, so a name changed here has to
    // change in the scene too. Each outlet goes through its setter, which keeps only a weak
    // pointer.
    ui::StoryboardClass<W>("VLWaitViewController", "ViewController")
        .outlet("deviceIV", &W::setDeviceIV)
        .outlet("usbIV", &W::setUsbIV)
        .outlet("smileIV", &W::setSmileIV)
        .outlet("desktopLabel1", &W::setDesktopLabel1)
        .outlet("desktopLabel2", &W::setDesktopLabel2)
        .outlet("desktopLabel3", &W::setDesktopLabel3)
        .outlet("desktopLabel3Air", &W::setDesktopLabel3Air)
        .outlet("desktopButton", &W::setDesktopButton)
        .outlet("infoButton", &W::setInfoButton)
        .outlet("rateButton", &W::setRateButton)
        .outlet("mailButton", &W::setMailButton)
        .outlet("airButton", &W::setAirButton)
        .outlet("statusLabel", &W::setStatusLabel)
        .outlet("settingsView", &W::setSettingsView)
        .outlet("autoConnectionLabel", &W::setAutoConnectionLabel)
        .outlet("airModeSwitch", &W::setAirModeSwitch)
        .outlet("autoConnectSwitch", &W::setAutoConnectSwitch)
        .outlet("resetTrustedButton", &W::setResetTrustedButton)
        .outlet("stylusVendorLabel", &W::setStylusVendorLabel)
        .outlet("stylusNameLabel", &W::setStylusNameLabel)
        .outlet("stylusImageView", &W::setStylusImageView)
        .outlet("stylusSettingView", &W::setStylusSettingView)
        .outlet("button1Label", &W::setButton1Label)
        .outlet("button2Label", &W::setButton2Label)
        .outlet("handPositionLabel", &W::setHandPositionLabel)
        .outlet("palmRejectionLabel", &W::setPalmRejectionLabel)
        .outlet("autoPairLabel", &W::setAutoPairLabel)
        .outlet("button1Button", &W::setButton1Button)
        .outlet("button2Button", &W::setButton2Button)
        .outlet("handPositionButton", &W::setHandPositionButton)
        .outlet("palmRejectionSwitch", &W::setPalmRejectionSwitch)
        .outlet("autoPairSwitch", &W::setAutoPairSwitch)
        .outlet("stylusButton", &W::setStylusButton)
        .outlet("doneButton", &W::setDoneButton)
        .action("desktopButtonPressed:", &W::desktopButtonPressed)
        .action("infoButtonPressed:", &W::infoButtonPressed)
        .action("rateButtonPressed:", &W::rateButtonPressed)
        .action("mailButtonPressed:", &W::mailButtonPressed)
        .action("settingsButtonPressed:", &W::settingsButtonPressed)
        .action("airButtonPressed:", &W::airButtonPressed)
        .action("airModeSwitchValueChanged:", &W::airModeSwitchValueChanged)
        .action("autoConnectSwitchValueChanged:", &W::autoConnectSwitchValueChanged)
        .action("resetTrustedButtonPressed:", &W::resetTrustedButtonPressed);
}

// Both observers from viewDidLoad are registered under this pointer, so one call removes them
// before the address becomes invalid.
VLWaitViewController::~VLWaitViewController() { foundation::NotificationCenter::defaultCenter().removeObserver(this); }

std::shared_ptr<VLWaitViewController> VLWaitViewController::sharedSelf()
{
    // Needs a shared_ptr that already owns the screen, so it can't be used from a constructor or
    // the destructor.
    return std::static_pointer_cast<VLWaitViewController>(shared_from_this());
}

// The value lasts until the next poll tick, which overwrites it with what the battery state says.
void VLWaitViewController::setBUSBAttached(bool value)
{
    bUSBAttached_ = value;
    reloadImage();
}

void VLWaitViewController::setBUSBConnected(bool value)
{
    bUSBConnected_ = value;
    reloadImage();
}

void VLWaitViewController::setBWifiOn(bool value)
{
    bWifiOn_ = value;
    reloadImage();
}

bool VLWaitViewController::isWifiOn() const
{
    // False before viewDidLoad has set a monitor; after that, any status other than NotReachable
    // counts as on.
    return wifiReachability_ &&
           wifiReachability_->currentReachabilityStatus() != components::NetworkStatus::NotReachable;
}

void VLWaitViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    auto& center = foundation::NotificationCenter::defaultCenter();
    // The handlers hold the screen weakly. A strong pointer kept by the notification center would
    // stop the destructor from running, and the destructor is what removes the observers.
    std::weak_ptr<VLWaitViewController> weak = sharedSelf();

    setWifiReachability(components::Reachability::reachabilityForLocalWiFi());
    wifiReachability_->startNotifier();
    center.addObserver(this, components::kReachabilityChangedNotification, nullptr,
                       [weak](const foundation::Notification& n) {
                           if (auto self = weak.lock())
                               self->reachabilityDidChange(static_cast<const components::Reachability*>(n.object));
                       });
    // The notification reports changes only, so the state at start has to be read once by hand.
    setBWifiOn(isWifiOn());
    setNeedsStatusBarAppearanceUpdate();
    if (auto v = desktopLabel3Air()) v->setHidden(true);
    if (auto v = resetTrustedButton()) v->setHidden(true);
    if (auto v = settingsView()) v->setHidden(true);
    center.addObserver(this, ui::ApplicationWillEnterForegroundNotification, nullptr,
                       [weak](const foundation::Notification&) {
                           if (auto self = weak.lock())
                               self->applicationEnterForeground();
                       });
    if (auto v = statusLabel()) v->setText(std::nullopt);
    if (auto v = stylusButton()) v->setHidden(true);
}

void VLWaitViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // An earlier blink may have left the button's alpha at 0.0, so it is put back before the
    // screen shows.
    if (auto button = desktopButton()) button->setAlpha(kDesktopButtonRestAlpha);
    auto tracker = VLTracker();
    tracker->setScreenName("VLWaitView");
    tracker->sendScreenView();
}

void VLWaitViewController::viewDidAppear(bool animated)
{
    // Started here and not earlier, because a tick schedules the next one only if the view is
    // already in a window.
    pollForUSBAttachment();
    // Lets the redraw start the USB blink anew when there is no cable, even if the flag was left
    // set from an earlier showing.
    _bUSBAnimation = false;
    reloadImage();
    ui::ViewController::viewDidAppear(animated);
}

void VLWaitViewController::pollForUSBAttachment()
{
    // Writes the field directly, since the setter would queue a redraw even in the case below that
    // only fades the icon.
    bUSBAttached_ = ui::Device::currentDevice().batteryState() != ui::DeviceBatteryState::Unplugged;
    // When a cable is found during the USB blink, this tick only fades the icon and clears the
    // flag. The next tick, 1 s later, takes the other branch, and its redraw schedules the desktop
    // blink for 1 s after that: about 2 s in all, unless another redraw comes first.
    if (bUSBAttached_ && _bUSBAnimation)
        stopCenterIconAnimation();
    else
        reloadImage();
    // The chain of ticks ends by itself once the view has left its window, and viewDidAppear
    // starts a new one. A tick already scheduled keeps the screen alive until it fires, up to a
    // second.
    if (isViewLoaded() && view()->window())
        ui::clock().schedule(kPollInterval, [self = sharedSelf()] { self->pollForUSBAttachment(); });
}

void VLWaitViewController::reloadImage()
{
    // The block reads the fields when it runs, not when it was queued, so flags a caller changes
    // right after this call still count. It also keeps the screen alive until then.
    dispatch::async(dispatch::mainQueue(), [self = sharedSelf()] {
        if (auto smile = self->smileIV()) smile->setAlpha(1.0);
        if (self->bUSBAttached_) {
            if (auto usb = self->usbIV()) {
                // Opaque now: whatever blink was drawn ends with it.
                usb->layer()->removeAllAnimations();
                ui::View::performWithoutAnimation([&] { usb->setAlpha(1.0); });
            }
            self->_bUSBAnimation = false;
            // Every poll tick comes through here while the cable is in. The check keeps a running
            // blink from being thrown back to 0.3 each second.
            if (!self->_bMacAnimation)
                ui::clock().schedule(kStartDelay, [self] { self->startMacAnimation(); });
        } else if (!self->_bUSBAnimation) {
            ui::clock().schedule(kStartDelay, [self] { self->startUSBAnimation(true); });
        }
    });
}

void VLWaitViewController::startMacAnimation()
{
    if (auto button = desktopButton()) {
        // Set before the blink, which fades from the present alpha to 0.0 and back; this is the
        // upper end of the cycle.
        button->setAlpha(kDesktopButtonRestAlpha);
        blink(*button);
    }
    // Set even when the button outlet is empty, so later redraws stop asking for a start.
    _bMacAnimation = true;
    // The USB blink doesn't hide these again, so once shown the hints stay when the cable is
    // pulled.
    for (const auto& label : {desktopLabel1(), desktopLabel2(), desktopLabel3()})
        if (label) label->setHidden(false);
}

// The redraw passes true, as a pulled cable ends the desktop blink; startCenterIconAnimation
// passes false and leaves that blink running.
void VLWaitViewController::startUSBAnimation(bool stopMacAnimation)
{
    if (auto usb = usbIV()) {
        usb->setAlpha(1.0);
        blink(*usb);
    }
    _bUSBAnimation = true;
    if (stopMacAnimation && _bMacAnimation) {
        if (auto button = desktopButton()) settle(*button, kDesktopButtonRestAlpha);
        // Cleared so that the next redraw with a cable can start the desktop blink again.
        _bMacAnimation = false;
    }
}

void VLWaitViewController::stopCenterIconAnimation()
{
    // The target has to be given, as the blink left the icon's own alpha at 0.0.
    if (auto usb = usbIV()) settle(*usb, 1.0);
    _bUSBAnimation = false;
}

void VLWaitViewController::startCenterIconAnimation()
{
    // The flag is checked when the start is asked for, not again when it fires a second later.
    if (!_bUSBAnimation)
        ui::clock().schedule(kStartDelay, [self = sharedSelf()] { self->startUSBAnimation(false); });
}

void VLWaitViewController::reachabilityDidChange(const components::Reachability* monitor)
{
    // Takes the status from the monitor that sent the notification; a notification without one
    // counts as Wi-Fi off.
    bWifiOn_ = monitor && monitor->currentReachabilityStatus() != components::NetworkStatus::NotReachable;
    reloadImage();
}

void VLWaitViewController::applicationEnterForeground()
{
    // With both flags cleared, the redraw starts whichever blink fits the cable state afresh,
    // whatever is left of the old one. If they stayed set, it would take the blinks as still
    // running and start none.
    _bUSBAnimation = false;
    _bMacAnimation = false;
    reloadImage();
}

void VLWaitViewController::airModeSwitchValueChanged(ui::Object*) {}

void VLWaitViewController::autoConnectSwitchValueChanged(ui::Object*) {}

void VLWaitViewController::resetTrustedButtonPressed(ui::Object*)
{
    // Stores an empty list instead of removing the key, so the setting keeps its array type. The
    // button then goes, as there is nothing left to reset.
    VLSettings::set("trustedPeers", plist::Value(plist::Array{}));
    if (auto button = resetTrustedButton()) button->setHidden(true);
}
