// The desktop's alerts: update alerts whose "Ok" opens the store page, and
// notices, which may carry a link after a "|". Links from the desktop open
// only when they are http or https URLs; anything else opens nothing (the
// alert still shows).

#include "app/VLViewController.h"

#include "app/BuildSettings.h"
#include "app/VLAlertViewDelegate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Format.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"

#include <cctype>

namespace {

std::optional<std::string> textOrNone(const std::string& s)
{
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

} // namespace

bool VLViewController::openDesktopLink(const std::string& url)
{
    std::string scheme;
    const auto colon = url.find("://");
    if (colon == std::string::npos)
        return false;
    for (char c : url.substr(0, colon))
        scheme += char(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https")
        return false;
    // A host, and nothing a URL cannot hold as it stands (blanks, control characters).
    const std::size_t host = colon + 3;
    if (host >= url.size() || url[host] == '/' || url[host] == '?' || url[host] == '#')
        return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return ui::Application::sharedApplication().openURL(url);
}

void VLViewController::showAlert(const std::string& title, const std::string& message,
                                 const std::optional<std::string>& cancel, const std::string& url)
{
    std::vector<std::string> others;
    if (cancel)
        others.push_back(*cancel);
    auto alert = ui::AlertView::create(textOrNone(title), textOrNone(message), {}, foundation::localizedString("Ok"),
                                       others);
    const bool hasSecond = cancel.has_value();
    VLAlertViewDelegate::showAlertView(alert, [url, hasSecond](long index) {
        if (!hasSecond || index == 0)
            openDesktopLink(url);
    });
}

void VLViewController::noticeAlert(const std::string& text, const std::string& title)
{
    const auto bar = text.find('|');
    if (bar == std::string::npos) {
        ui::AlertView::create(textOrNone(title), textOrNone(text), {}, foundation::localizedString("Ok"))->show();
        return;
    }
    const std::string rest = text.substr(bar + 1);
    // "|id<number>" anywhere names an application in the store.
    const std::string link = text.find("|id") != std::string::npos
                                 ? foundation::format(VLBuildSettings::kAppStoreLinkFormat, rest)
                                 : rest;
    auto alert = ui::AlertView::create(textOrNone(title), textOrNone(text.substr(0, bar)), {},
                                       foundation::localizedString("Ok"), {foundation::localizedString("Not Now")});
    VLAlertViewDelegate::showAlertView(alert, [link](long index) {
        if (index == 0)
            openDesktopLink(link);
    });
}
