// The review prompt: asked for by the display screen when the review is due.
// Its answers move the review on ("askReviewDate") or end it ("askReviewDone").

#include "app/VLWaitViewController.h"

#include "app/VLAlertViewDelegate.h"
#include "app/VLApplication.h"
#include "app/VLSettings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/ui/Application.h"

namespace {

constexpr double kRemindLater = 86400.0;  // one day
constexpr double kAfterProblem = 259200.0;  // three days

void sendEvent(const char* action, const char* label, std::int64_t number)
{
    VLTracker()->sendEvent("uiAction", action, std::string(label), number);
}

// Stores an absolute date, not a delay: an answer given at noon with 86400 seconds puts noon of
// the next day in the setting.
void remindIn(double seconds)
{
    VLSettings::set("askReviewDate", plist::Value(foundation::Date::now().addingTimeInterval(seconds)));
}

} // namespace

void VLWaitViewController::askReview()
{
    // The pointer still holds the last alert after an answer, so it is the visibility that decides
    // whether a new prompt may open.
    if (_askReviewAlert && _askReviewAlert->isVisible())
        return;
    sendEvent("askReview", "Ask Review", 400);
    // The switch below depends on this order: the cancel title answers as 0, and the three others
    // as 1, 2 and 3 in the order listed. Moving a title means moving its case.
    auto alert = ui::AlertView::create(promptTitle(), promptMessage(), {}, foundation::localizedString("Remind Me Later"),
                                       {foundation::localizedString("ReviewAtAppStore"),
                                        foundation::localizedString("IHaveProblems"),
                                        foundation::localizedString("Don't Ask Again")});
    _askReviewAlert = alert;
    // The handler holds the screen strongly, so the support mail can still be opened if its other
    // owners let go while the prompt is up.
    VLAlertViewDelegate::showAlertView(alert, [self = std::static_pointer_cast<VLWaitViewController>(shared_from_this())](long index) {
        switch (index) {
        case 0:
            sendEvent("askReview_NotNow", "Not Now", 405);
            remindIn(kRemindLater);
            break;
        case 1:
            ui::Application::sharedApplication().openURL(foundation::Bundle::mainBundle()->infoString("URLAppstore"));
            sendEvent("askReview_Rate", "Rate at App Store", 401);
            VLSettings::set("askReviewDone", plist::Value(true));
            break;
        case 2:
            remindIn(kAfterProblem);
            sendEvent("askReview_Problem", "Problem", 402);
            self->mailButtonPressed(nullptr);
            break;
        case 3:
            sendEvent("askReview_NoMore", "NoMore", 403);
            VLSettings::set("askReviewDone", plist::Value(true));
            break;
        // An index outside 0 to 3, such as the -1 that dismissAskReview passes, stores neither a
        // date nor the done flag, so the review stays due.
        default:
            break;
        }
    });
}

void VLWaitViewController::dismissAskReview()
{
    if (_askReviewAlert)
        _askReviewAlert->dismissWithClickedButtonIndex(-1, false);
}
