/*
 * Drives the display screen through the application's life. Coming to the front sets up the
 * decoder and the link and then reports it, while background, lock and termination send their
 * event first and close the channels afterwards. The screen is found through vlVC(), a weak cache
 * over the window's root view controller; the lock callback, a plain function without a delegate
 * at hand, uses the strong pointer kept in this file instead.
 */
#include "app/VLAppDelegate.h"

#include "app/VLApplication.h"
#include "app/VLViewController.h"
#include "platform/foundation/DarwinNotificationCenter.h"

namespace {

const char* const kLockComplete = "com.apple.springboard.lockcomplete";
const char* const kLockState = "com.apple.springboard.lockstate";

// Set when the lock observers are registered and never cleared: the lock
// callback and the background handler reach the display screen through it.
std::shared_ptr<VLViewController> lockNotificationVC;

plist::Value lifeCycleEvent(const char* name)
{
    return plist::Value::dictionary({{"eventName", name}});
}

void deviceLockNotificationCallback(foundation::DarwinNotificationCenter&, const void*, const std::string& name,
                                    const void*, const plist::Value*)
{
    // Both observed names arrive here, but only the completed lock acts; lockstate is ignored.
    if (name != kLockComplete || !lockNotificationVC)
        return;
    lockNotificationVC->sendEvent(lifeCycleEvent("DeviceLocked"), VLFrameTypeEvent, VLChannelCurrent);
    lockNotificationVC->closeChannels();
}

} // namespace

std::shared_ptr<VLViewController> VLAppDelegate::vlVC()
{
    // expired() is also true before the first assignment. A root of another class casts to null,
    // so the lookup is tried again on the next call.
    if (_vlVC.expired() && _window)
        _vlVC = std::dynamic_pointer_cast<VLViewController>(_window->rootViewController());
    return _vlVC.lock();
}

bool VLAppDelegate::applicationDidFinishLaunchingWithOptions(ui::Application& application, const ui::LaunchOptions&)
{
    application.setStatusBarStyle(ui::StatusBarStyle::LightContent, false);
    registerForDeviceLockNotification();
    components::Analytics::shared().setTrackUncaughtExceptions(true);
    VLTracker();  // the first tracker made is the one that reports uncaught exceptions
    return true;
}

void VLAppDelegate::registerForDeviceLockNotification()
{
    auto& center = foundation::DarwinNotificationCenter::center();
    center.addObserver(nullptr, deviceLockNotificationCallback, kLockComplete);
    center.addObserver(nullptr, deviceLockNotificationCallback, kLockState);
    // Takes whatever vlVC() finds at this moment: with no window or another kind of root it is
    // null, and the lock callback does nothing.
    lockNotificationVC = vlVC();
}

void VLAppDelegate::unregisterForDeviceLockNotification()
{
    auto& center = foundation::DarwinNotificationCenter::center();
    center.removeObserver(nullptr, kLockComplete);
    center.removeObserver(nullptr, kLockState);
}

// Becoming active again after a mere resign, which does nothing here, repeats both setup calls
// without closeChannels() between them.
void VLAppDelegate::listenAndSayForeground()
{
    auto vc = vlVC();
    if (!vc)
        return;
    vc->setupH264Decoder();
    vc->setupWirlink();
    vc->sendEvent(lifeCycleEvent("DeviceForeground"), VLFrameTypeEvent, VLChannelCurrent);
}

void VLAppDelegate::applicationWillEnterForeground(ui::Application&) { listenAndSayForeground(); }

void VLAppDelegate::applicationDidBecomeActive(ui::Application&) { listenAndSayForeground(); }

void VLAppDelegate::applicationDidEnterBackground(ui::Application&)
{
    if (auto vc = vlVC())
        vc->sendEvent(lifeCycleEvent("DeviceBackground"), VLFrameTypeEvent, VLChannelCurrent);
    if (lockNotificationVC)
        lockNotificationVC->closeChannels();
}

void VLAppDelegate::applicationWillResignActive(ui::Application&) {}

void VLAppDelegate::applicationWillTerminate(ui::Application&)
{
    VLTracker()->sendEvent("uiAction", "Terminate", "Terminate", 2000);
    if (auto vc = vlVC()) {
        vc->sendEvent(lifeCycleEvent("DeviceTerminate"), VLFrameTypeEvent, VLChannelCurrent);
        vc->closeChannels();
    }
    // Only the observers go; the lock pointer still holds its screen.
    unregisterForDeviceLockNotification();
}
