/*
 * Passes a composed mail to the desktop as a link the first time the view appears, then reports
 * the outcome to the delegate. The link is built from the stored fields at that moment, so
 * recipients, subject and body must be set before then.
 */
#include "platform/components/MailComposeViewController.h"

#include "platform/components/ComposeLinks.h"
#include "platform/components/URLHandlers.h"
#include "platform/components/detail/HandOverView.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"

namespace components {

using detail::handOverView;

bool MailComposeViewController::canSendMail() { return URLHandlers::hasHandlerForScheme("mailto"); }

void MailComposeViewController::setMessageBody(std::string body, bool isHTML)
{
    body_ = std::move(body);
    html_ = isHTML;
}

std::string MailComposeViewController::link() const { return mailtoLink(to_, subject_, body_); }

void MailComposeViewController::loadView() { setView(handOverView("Your mail program opens with the message.")); }

void MailComposeViewController::viewDidAppear(bool)
{
    // The view can appear more than once; the flag keeps the mail from being handed over again.
    if (handedOver_)
        return;
    handedOver_ = true;
    const bool opened = ui::Application::sharedApplication().openURL(link());
    auto self = std::static_pointer_cast<MailComposeViewController>(shared_from_this());
    // The block holds the controller strongly until the report is made. The delegate is looked up
    // only when the block runs, so one released in the meantime is skipped.
    dispatch::async(dispatch::mainQueue(), [self, opened] {
        auto delegate = self->delegate_.lock();
        if (!delegate)
            return;
        if (opened)
            delegate->mailComposeController(*self, MailComposeResult::Sent, nullptr);
        else
            delegate->mailComposeController(*self, MailComposeResult::Failed,
                                            foundation::makeError("MFMailComposeErrorDomain", 1,
                                                                  "no mail program could be started"));
    });
}

} // namespace components
