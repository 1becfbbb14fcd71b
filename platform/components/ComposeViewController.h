#pragma once
// The share sheet: on this platform a service's public web share page in the
// desktop's browser. A service is available when the desktop has a program
// for https links (URLHandlers). Presented, the sheet opens the service's page
// with its text and links (see ComposeLinks.h) through the application's link
// opener, then closes itself on a later turn of the main queue, as the
// platform's sheet does once the user has posted; its completion handler, when
// set, hears Done, or Cancelled when no browser could be started. Text and
// links are fixed once it is presented. Main thread only.

#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace components {

enum class ComposeViewControllerResult { Cancelled = 0, Done = 1 };

class ComposeViewController : public ui::ViewController {
public:
    // kServiceTypeTwitter or kServiceTypeFacebook (ComposeLinks.h).
    static bool isAvailableForServiceType(const std::string& serviceType);
    // nullptr for a service this platform does not know.
    static std::shared_ptr<ComposeViewController> composeViewControllerForServiceType(const std::string& serviceType);

    const std::string& serviceType() const { return serviceType_; }
    const std::string& initialText() const { return text_; }
    const std::vector<std::string>& urls() const { return urls_; }
    // False (and nothing changes) once the sheet is on screen.
    bool setInitialText(std::string text);
    bool addURL(std::string url);

    using CompletionHandler = std::function<void(ComposeViewControllerResult)>;
    void setCompletionHandler(CompletionHandler handler) { completion_ = std::move(handler); }

    // The page opened in the browser.
    std::string link() const;

    void loadView() override;
    void viewDidAppear(bool animated) override;

    explicit ComposeViewController(std::string serviceType = {}) : serviceType_(std::move(serviceType)) {}

private:
    std::string serviceType_;
    std::string text_;
    std::vector<std::string> urls_;
    CompletionHandler completion_;
    bool presented_ = false;
};

} // namespace components
