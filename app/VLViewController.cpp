// The display screen's set-up, appearance and rotation.

#include "app/VLViewController.h"

#include "app/VLApplication.h"
#include "app/VLDisplayView.h"
#include "app/VLSettings.h"
#include "app/VLUtil.h"
#include "app/VLWaitViewController.h"
#include "platform/components/ProgressHUD.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/StringRules.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <cstdlib>

namespace {

// The rotation handler of the newer systems applies from 8.0 on; a system that
// gives no version is taken as new.
bool systemBefore8()
{
    // The order must be numeric: as plain text "10.0" would sort before "8.0", and a newer system
    // would then get the old rotation path.
    const std::string version = ui::Device::currentDevice().systemVersion();
    return !version.empty()
           && foundation::compareNumeric(version, "8.0") == foundation::ComparisonResult::OrderedAscending;
}

// Both rotation handlers ask this before they touch _newFrame, so a size change in the background
// is neither stored nor sent, and the next one in the foreground still counts as new.
bool inBackground()
{
    return ui::Application::sharedApplication().applicationState() == ui::ApplicationState::Background;
}

} // namespace

std::uint16_t VLListeningPort()
{
    if (const char* env = std::getenv("VELL_PORT"); env && *env) {
        char* end = nullptr;
        // The whole text has to be a number from 1 to 65535. "8080" is taken; "8080x" leaves end
        // on the x, and "0" or "65536" fails the range, so all three fall back to the default. A
        // number too long for strtol comes back as the largest or smallest long and fails the
        // range too.
        const long port = std::strtol(env, &end, 10);
        if (*end == '\0' && port > 0 && port < 65536)
            return static_cast<std::uint16_t>(port);
    }
    return 23471;
}

VLViewController::VLViewController() = default;

VLViewController::~VLViewController()
{
    foundation::NotificationCenter::defaultCenter().removeObserver(this);
    auto& device = ui::Device::currentDevice();
    if (device.isGeneratingDeviceOrientationNotifications())
        device.endGeneratingDeviceOrientationNotifications();
}

// Works only while a shared_ptr owns the controller, so neither the constructor nor the destructor
// may call it. Queued blocks capture the result to keep the controller alive until they have run.
std::shared_ptr<VLViewController> VLViewController::sharedSelf()
{
    return std::static_pointer_cast<VLViewController>(shared_from_this());
}

void VLViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    VLSettings::seedIfMissing();
    // Comes before presentWaitVC, because bUSBAttached reads the battery state and takes
    // everything but Unplugged as attached.
    ui::Device::currentDevice().setBatteryMonitoringEnabled(true);

    auto self = sharedSelf();
    auto display = displayView();
    // Both outlets are weak and may be empty, so each is tested before use; without a display view
    // the scroll view keeps its content size.
    if (auto scroll = scrollView()) {
        if (display)
            scroll->setContentSize(display->frame().size);
        // Handed over as a weak pointer, so the scroll view does not keep its own controller
        // alive.
        scroll->setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(self));
        scroll->setMinimumZoomScale(1.0);
        scroll->setMaximumZoomScale(3.0);
    }
    setupH264Decoder();
    view()->setBackgroundColor(ui::Color::black());
    if (display)
        display->setBackgroundColor(ui::Color::black());

    std::weak_ptr<ui::GestureRecognizerDelegate> asDelegate = self;
    auto tap = ui::TapGestureRecognizer::create();
    tap->addTarget(self, &VLViewController::singleTapped);
    tap->setDelegate(asDelegate);
    tap->setNumberOfTapsRequired(1);
    view()->addGestureRecognizer(tap);

    auto twoFingerTap = ui::TapGestureRecognizer::create();
    twoFingerTap->addTarget(self, &VLViewController::twoFingerSingleTapped);
    twoFingerTap->setDelegate(asDelegate);
    twoFingerTap->setNumberOfTapsRequired(1);
    // The finger count is what tells this tap from the single tap above, which keeps the default
    // of one touch.
    twoFingerTap->setNumberOfTouchesRequired(2);
    view()->addGestureRecognizer(twoFingerTap);

    auto pan = ui::PanGestureRecognizer::create();
    pan->addTarget(self, &VLViewController::oneFingerPannedForScroll);
    pan->setMaximumNumberOfTouches(1);
    pan->setCancelsTouchesInView(true);
    // Touches are held back from the view until the pan has failed, and a recognized pan cancels
    // them, so a scroll does not also arrive as plain touches.
    pan->setDelaysTouchesBegan(true);
    view()->addGestureRecognizer(pan);

    auto longPress = ui::LongPressGestureRecognizer::create();
    longPress->addTarget(self, &VLViewController::longPressed);
    longPress->setNumberOfTouchesRequired(1);
    longPress->setMinimumPressDuration(0.2);
    // Unlike the pan, a long press leaves the touches running to the view.
    longPress->setCancelsTouchesInView(false);
    view()->addGestureRecognizer(longPress);

    setupHUD();
    // Only queues the presentation, so the rest of this method, the cursor view included, is
    // finished before the wait screen comes up.
    presentWaitVC(true);
    VLTracker()->sendEvent("device", "Start", VLUtil::hardwareString(), 1000);
    _bStartStream = false;

    _cursorIV = ui::ImageView::create();
    view()->addSubview(_cursorIV);
    // Stays hidden until there is a cursor to draw.
    _cursorIV->setHidden(true);
}

void VLViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    auto tracker = VLTracker();
    tracker->setScreenName("VLView");
    tracker->sendScreenView();
}

void VLViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    // While the flag is set, appearing and disappearing both leave the idle timer as it is;
    // otherwise the screen stays awake exactly as long as this view is shown.
    if (!_bPreventSleepControlFromDesktop)
        ui::Application::sharedApplication().setIdleTimerDisabled(true);
}

void VLViewController::viewDidDisappear(bool animated)
{
    ui::ViewController::viewDidDisappear(animated);
    if (!_bPreventSleepControlFromDesktop)
        ui::Application::sharedApplication().setIdleTimerDisabled(false);
}

void VLViewController::viewWillTransitionToSize(ui::Size size, const ui::TransitionCoordinator* coordinator)
{
    ui::ViewController::viewWillTransitionToSize(size, coordinator);
    if (systemBefore8() || inBackground())
        return;
    if (size.width == _newFrame.size.width && size.height == _newFrame.size.height)
        return;
    // Stored before the link is checked, so newFrame() follows the rotation even with no desktop
    // connected.
    _newFrame = {{0, 0}, size};
    if (currentChannel() == VLChannelNone || _videoSource != 0)
        return;
    // The overlay goes up before the desktop hears of the new size, so it already covers the
    // picture while the stream changes.
    waitUI(true, true, 120, std::nullopt);
    sendDeviceResize();
}

void VLViewController::willAnimateRotationToInterfaceOrientation(long orientation, double duration)
{
    if (!systemBefore8())
        return;
    ui::ViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
    if (inBackground() || currentChannel() == VLChannelNone || _videoSource != 0)
        return;
    // The frame may still have the sides of the old orientation, so the size is built from the
    // longer and the shorter side. A frame of 768 x 1024 turning to orientation 3 gives 1024 x
    // 768.
    const ui::Rect frame = view()->frame();
    const double large = std::max(frame.size.width, frame.size.height);
    const double small = std::min(frame.size.width, frame.size.height);
    const bool landscape = orientation == 3 || orientation == 4;
    const ui::Size size = landscape ? ui::Size{large, small} : ui::Size{small, large};
    // A turn from one landscape side to the other gives the same size and ends here, with no
    // overlay and no event.
    if (size.width == _newFrame.size.width && size.height == _newFrame.size.height)
        return;
    waitUI(true, true, 120, std::nullopt);
    _newFrame = {{0, 0}, size};
    sendDeviceResize();
}

// Reads the size from _newFrame, so both rotation handlers store it there before they call.
void VLViewController::sendDeviceResize()
{
    sendEvent(plist::Value::dictionary({{"eventName", "DeviceResize"},
                                        {"width", _newFrame.size.width},
                                        {"height", _newFrame.size.height}}),
              VLFrameTypeEvent, VLChannelCurrent);
}

void VLViewController::viewDidUnload()
{
    // An open channel holds its delegate strongly, so the links are closed here to let go of this
    // controller.
    closeChannels();
    ui::ViewController::viewDidUnload();
}

bool VLViewController::isDeviceLandscape()
{
    const ui::Rect frame = view()->frame();
    // A square view counts as portrait.
    return frame.size.width > frame.size.height;
}

void VLViewController::notifyMainThread(const std::string& name)
{
    // Posts directly on the calling thread with no switch of queue, so the caller must already be
    // on the main queue.
    foundation::NotificationCenter::defaultCenter().postNotification(name);
}
