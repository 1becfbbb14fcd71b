// The wait screen in front of the display: a fresh one from the storyboard
// for every presentation, dropped at its dismissal. Both requests are queued on
// the main queue, never carried out at once; every request for the wait
// screen also runs the review schedule. A dismissal also cancels a
// presentation still queued: the end of an old link may ask for the wait
// screen just before a new desktop's stream starts, and the stream must stay
// in front.

#include "app/VLViewController.h"

#include "app/VLSettings.h"
#include "app/VLWaitViewController.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Device.h"
#include "platform/ui/Storyboard.h"

namespace {

constexpr double kReviewDelay = 259200.0;  // three days

} // namespace

bool VLViewController::bUSBAttached()
{
    _bUSBAttached = ui::Device::currentDevice().batteryState() != ui::DeviceBatteryState::Unplugged;
    return _bUSBAttached;
}

void VLViewController::presentWaitVC(bool)
{
    _waitScreenRequested = true;
    dispatch::async(dispatch::mainQueue(), [self = sharedSelf()] {
        // A dismissal asked for since (a new stream, say) wins over this request.
        if (!self->_waitVC && self->_waitScreenRequested) {
            const bool pad = ui::Device::currentDevice().userInterfaceIdiom() == ui::UserInterfaceIdiom::Pad;
            auto storyboard = ui::Storyboard::storyboardWithName(pad ? "MainStoryboard_iPad" : "MainStoryboard_iPhone");
            auto waitVC =
                std::dynamic_pointer_cast<VLWaitViewController>(storyboard->instantiateViewControllerWithIdentifier("VLWaitVC"));
            if (waitVC) {
                self->_waitVC = waitVC;
                waitVC->setBUSBAttached(self->bUSBAttached());
                waitVC->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
                waitVC->setVlVC(self);
                if (VLSettings::boolValue("firstLaunch"))
                    VLSettings::set("firstLaunch", plist::Value(false));
                self->presentViewController(waitVC, false);
            }
        }
        self->askForReviewIfDue();
    });
}

// The review schedule: nothing once the review is done; a first request sets
// the date three days ahead; once it has passed, the prompt is asked for one
// second later (one request at a time, so prompts never stack).
void VLViewController::askForReviewIfDue()
{
    if (VLSettings::boolValue("askReviewDone"))
        return;
    const auto date = VLSettings::dateValue("askReviewDate");
    if (!date) {
        VLSettings::set("askReviewDate", plist::Value(foundation::Date::now().addingTimeInterval(kReviewDelay)));
        return;
    }
    if (foundation::Date::now().timeIntervalSinceDate(*date) <= 0.0 || _reviewRequestPending)
        return;
    _reviewRequestPending = true;
    ui::clock().schedule(1.0, [self = sharedSelf()] {
        self->_reviewRequestPending = false;
        if (self->_waitVC)
            self->_waitVC->askReview();
    });
}

void VLViewController::dismissWaitVC()
{
    _waitScreenRequested = false;
    if (!_waitVC)
        return;
    dispatch::async(dispatch::mainQueue(), [self = sharedSelf()] {
        auto waitVC = self->_waitVC;
        if (!waitVC)
            return;
        waitVC->dismissAskReview();
        // Through the presenter, so that a composer the wait screen shows goes
        // with it rather than in its place.
        if (waitVC->presentingViewController() == self.get())
            self->dismissViewControllerAnimated(false);
        else
            waitVC->dismissViewControllerAnimated(false);
        self->_waitVC = nullptr;
    });
}
