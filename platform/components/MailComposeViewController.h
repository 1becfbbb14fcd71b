#pragma once
// The mail composer: on this platform the desktop's own mail program writes
// the mail. Presented, the composer hands the mail over as a mailto: link
// (see ComposeLinks.h) through the application's link opener, then, on a
// later turn of the main queue, tells its delegate it has finished: Sent when
// the mail program took the mail, Failed (with an error) when no program could
// be started. The delegate dismisses it, as on the platform. While it is on
// screen it shows where the mail went. Main thread only.

#include "platform/foundation/Error.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>
#include <vector>

namespace components {

enum class MailComposeResult { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

class MailComposeViewController;

class MailComposeViewControllerDelegate {
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    virtual void mailComposeController(MailComposeViewController& controller, MailComposeResult didFinishWithResult,
                                       const foundation::ErrorPtr& error) = 0;
};

class MailComposeViewController : public ui::ViewController {
public:
    // True when the desktop has a program for mailto: links (URLHandlers).
    static bool canSendMail();

    const std::weak_ptr<MailComposeViewControllerDelegate>& mailComposeDelegate() const { return delegate_; }
    void setMailComposeDelegate(std::weak_ptr<MailComposeViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::vector<std::string>& toRecipients() const { return to_; }
    void setToRecipients(std::vector<std::string> recipients) { to_ = std::move(recipients); }
    const std::string& subject() const { return subject_; }
    void setSubject(std::string subject) { subject_ = std::move(subject); }
    const std::string& messageBody() const { return body_; }
    bool isHTML() const { return html_; }
    // A mailto: link carries text only: an HTML body goes as its source text.
    void setMessageBody(std::string body, bool isHTML);

    // The link handed to the mail program.
    std::string link() const;

    void loadView() override;
    void viewDidAppear(bool animated) override;

private:
    std::weak_ptr<MailComposeViewControllerDelegate> delegate_;
    std::vector<std::string> to_;
    std::string subject_, body_;
    bool html_ = false;
    bool handedOver_ = false;
};

} // namespace components
