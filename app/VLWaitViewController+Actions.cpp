// The wait screen's buttons: the hints, the about page, the rate alert with
// its store link, sharing and support mail; the settings and Air buttons do
// nothing. Each button and each rate answer records one "uiAction" event.

#include "app/VLWaitViewController.h"

#include "app/VLAlertViewDelegate.h"
#include "app/VLApplication.h"
#include "platform/components/ComposeLinks.h"
#include "platform/components/ComposeViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Format.h"
#include "platform/ui/Application.h"

namespace {

// Puts the fixed category in front, so callers give only action, label and number. The number
// tells the entries apart: 100, 300 and 400 for buttons, 301 to 305 for the answers to the rate
// alert.
void sendEvent(const char* action, const char* label, std::int64_t number)
{
    VLTracker()->sendEvent("uiAction", action, std::string(label), number);
}

std::string info(const char* key) { return foundation::Bundle::mainBundle()->infoString(key); }

// A plain alert whose one button only closes it.
void showNotice(const char* titleKey, const char* messageKey)
{
    ui::AlertView::create(foundation::localizedString(titleKey), foundation::localizedString(messageKey), {},
                          foundation::localizedString("Ok"))
        ->show();
}

// What differs between the two sharing services. The three keys are looked up as localized strings
// only when used; the type goes to the composer as it is.
struct ShareService {
    const char* type;
    const char* textKey;
    const char* noAccountTitleKey;
    const char* noAccountBodyKey;
};

} // namespace

std::string VLWaitViewController::promptTitle()
{
    // The localized text carries the placeholder, so a translation can put the application's name
    // where its grammar needs it.
    return foundation::format(foundation::localizedString("LikeAppName?"), info("CFBundleDisplayName"));
}

std::string VLWaitViewController::promptMessage()
{
    return foundation::format(foundation::localizedString("AskReviewMsg"), info("CFBundleDisplayName"));
}

void VLWaitViewController::desktopButtonPressed(ui::Object*)
{
    // Each label is flipped by itself and a missing outlet is skipped, so a second press brings
    // back the state before the first.
    for (const auto& label : {desktopLabel1(), desktopLabel2(), desktopLabel3()})
        if (label) label->setHidden(!label->isHidden());
    sendEvent("desktopButtonPressed", "Desktop Button", 100);
}

void VLWaitViewController::infoButtonPressed(ui::Object*)
{
    ui::Application::sharedApplication().openURL(info("URLAbout"));
    sendEvent("infoButtonPressed", "Info Button", 400);
}

void VLWaitViewController::rateButtonPressed(ui::Object*)
{
    // Recorded before the alert is shown, so a press counts even if the alert is never answered.
    // The answer then adds its own event.
    sendEvent("rateButtonPressed", "Rate Button", 300);
    // The order of the titles fixes the indices in the switch below: Cancel is 0 and the others
    // follow from 1, so "Facebook", third in the list, arrives as 3. A title added or moved here
    // needs its case changed too.
    auto alert = ui::AlertView::create(promptTitle(), promptMessage(), {}, foundation::localizedString("Cancel"),
                                       {foundation::localizedString("RateAtAppStore"), "Tweet", "Facebook",
                                        foundation::localizedString("IHaveProblems")});
    // The block holds the screen strongly, so tweet, facebook and the mail can still be called
    // when the answer comes.
    VLAlertViewDelegate::showAlertView(alert, [self = sharedSelf()](long index) {
        switch (index) {
        case 0:
            sendEvent("rateButtonPressed_Cancel", "Cancel", 305);
            break;
        case 1:
            ui::Application::sharedApplication().openURL(info("URLAppstore"));
            sendEvent("rateButtonPressed_Rate", "Rate at App Store", 301);
            break;
        case 2:
            sendEvent("rateButtonPressed_Tweet", "Tweet", 302);
            self->tweet();
            break;
        case 3:
            sendEvent("rateButtonPressed_Facebook", "Facebook", 303);
            self->facebook();
            break;
        case 4:
            sendEvent("rateButtonPressed_Problem", "Problem", 304);
            // Goes through the mail button's own handler with no sender, so this answer records
            // two events: 304 here, then the mail button's 500.
            self->mailButtonPressed(nullptr);
            break;
        default:
            break;
        }
    });
}

namespace {

// Checks for an account first: without one the user gets a notice and no sheet is made. Otherwise
// the sheet opens with the service's text and the about link filled in, for the user to edit and
// send.
void share(VLWaitViewController& screen, const ShareService& service)
{
    using components::ComposeViewController;
    if (!ComposeViewController::isAvailableForServiceType(service.type)) {
        showNotice(service.noAccountTitleKey, service.noAccountBodyKey);
        return;
    }
    auto sheet = ComposeViewController::composeViewControllerForServiceType(service.type);
    sheet->setInitialText(foundation::localizedString(service.textKey));
    sheet->addURL(info("URLAbout"));
    // Presented over the wait screen, which is why dismissWaitVC goes through the presenter to
    // take both away together.
    screen.presentViewController(sheet, true);
}

} // namespace

// Reached from the rate alert, which has recorded its event by then; the event therefore counts
// the choice, not a message sent.
void VLWaitViewController::tweet()
{
    share(*this, {components::kServiceTypeTwitter, "TweetMessageVellDisplay", "NoTwitterAccountTitle",
                  "NoTwitterAccountBody"});
}

void VLWaitViewController::facebook()
{
    share(*this, {components::kServiceTypeFacebook, "FacebookMsg", "NoFacebookAccountTitle", "NoFacebookAccountBody"});
}

void VLWaitViewController::settingsButtonPressed(ui::Object*) {}

void VLWaitViewController::airButtonPressed(ui::Object*) {}
