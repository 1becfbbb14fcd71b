/*
 * Collects a text and links until the sheet appears, then opens the resulting share page and
 * closes itself. viewDidAppear sets presented_, which freezes the content and makes a second
 * appearance do nothing. The outcome of openURL is carried into a block on the main queue, which
 * dismisses the sheet and then reports to the completion handler.
 */
#include "platform/components/ComposeViewController.h"

#include "platform/components/ComposeLinks.h"
#include "platform/components/URLHandlers.h"
#include "platform/components/detail/HandOverView.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"

namespace components {

using detail::handOverView;

bool ComposeViewController::isAvailableForServiceType(const std::string& serviceType)
{
    return (serviceType == kServiceTypeTwitter || serviceType == kServiceTypeFacebook) &&
           URLHandlers::hasHandlerForScheme("https");
}

std::shared_ptr<ComposeViewController> ComposeViewController::composeViewControllerForServiceType(
    const std::string& serviceType)
{
    if (serviceType != kServiceTypeTwitter && serviceType != kServiceTypeFacebook)
        return nullptr;
    return std::make_shared<ComposeViewController>(serviceType);
}

bool ComposeViewController::setInitialText(std::string text)
{
    if (presented_)
        return false;
    text_ = std::move(text);
    return true;
}

bool ComposeViewController::addURL(std::string url)
{
    if (presented_ || url.empty())
        return false;
    urls_.push_back(std::move(url));
    return true;
}

std::string ComposeViewController::link() const { return shareLink(serviceType_, text_, urls_); }

void ComposeViewController::loadView()
{
    // Any type other than Twitter is labelled Facebook, which relies on the factory's check; the
    // public constructor accepts any string.
    const char* service = serviceType_ == kServiceTypeTwitter ? "Twitter" : "Facebook";
    setView(handOverView(std::string("Your browser opens ") + service + " with the post."));
}

void ComposeViewController::viewDidAppear(bool)
{
    if (presented_)
        return;
    presented_ = true;
    const bool opened = ui::Application::sharedApplication().openURL(link());
    // The block holds this shared pointer, so the controller outlives its dismissal until the
    // handler has been called. shared_from_this() requires that a shared_ptr already owns the
    // controller.
    auto self = std::static_pointer_cast<ComposeViewController>(shared_from_this());
    dispatch::async(dispatch::mainQueue(), [self, opened] {
        // The sheet may have been dismissed by other means before this turn of the queue; the
        // handler is still called.
        if (self->presentingViewController())
            self->dismissViewControllerAnimated(true);
        if (auto done = std::move(self->completion_))
            done(opened ? ComposeViewControllerResult::Done : ComposeViewControllerResult::Cancelled);
    });
}

} // namespace components
