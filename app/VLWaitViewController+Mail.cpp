// The support mail: the support address, a fixed subject and a body that ends
// in this device's, this application's and the last desktop's setup.

#include "app/VLWaitViewController.h"

#include "app/BuildSettings.h"
#include "app/VLApplication.h"
#include "app/VLSettings.h"
#include "app/VLUtil.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Format.h"
#include "platform/ui/Device.h"

namespace {

constexpr const char* kSubject = "Vell Question";

// Five empty lines for the user's own words, then the setup block; no line feed at the end.
constexpr const char* kBodyFormat = "\n\n\n\n\n------------------------------\nSetup Information\n\n"
                                    "%@ version: %@\niOS version: %@\niOS Device: %@\n"
                                    "Desktop %@ version: %@\nDesktop OS: %@\nDesktop Hardware: %@";

} // namespace

void VLWaitViewController::mailButtonPressed(ui::Object*)
{
    VLTracker()->sendEvent("uiAction", "mailButtonPressed", std::string("Mail Button"), 500);
    using components::MailComposeViewController;
    if (MailComposeViewController::canSendMail()) {
        auto composer = std::make_shared<MailComposeViewController>();
        composer->setMailComposeDelegate(std::static_pointer_cast<VLWaitViewController>(shared_from_this()));
        composer->setToRecipients({VLBuildSettings::kSupportMailAddress});
        composer->setSubject(kSubject);
        composer->setMessageBody(getMailBody(), false);
        presentViewController(composer, true);
    } else {
        ui::AlertView::create(foundation::localizedString("SetupMailTitle"), foundation::localizedString("SetupMailBody"),
                              {}, foundation::localizedString("Ok"))
            ->show();
    }
}

std::string VLWaitViewController::getMailBody() const
{
    const std::string model = VLUtil::hardwareStringReadable();
    const std::string desktopAppVersion = VLSettings::stringValue("desktopAppVersion").value_or("");
    const std::string desktopOSVersion = VLSettings::stringValue("desktopOSVersion").value_or("");
    const std::string desktopHardware = VLSettings::stringValue("desktopHardware").value_or("");
    const auto bundle = foundation::Bundle::mainBundle();
    const std::string name = bundle->infoString("CFBundleDisplayName");
    return foundation::format(kBodyFormat, name, bundle->infoString("CFBundleShortVersionString"),
                              ui::Device::currentDevice().systemVersion(), model, name, desktopAppVersion,
                              desktopOSVersion, desktopHardware);
}

void VLWaitViewController::mailComposeController(components::MailComposeViewController& controller,
                                                 components::MailComposeResult, const foundation::ErrorPtr&)
{
    // Only the composer goes: with nothing presented, the call would take this screen away instead.
    if (presentedViewController().get() == &controller)
        dismissViewControllerAnimated(true);
}
