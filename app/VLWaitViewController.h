#pragma once
// The wait screen: stands in front of the display screen from start-up until
// the desktop starts a stream, and whenever the display screen brings it back.
// The display screen makes a new one from the storyboard scene "VLWaitVC" for
// every presentation, tells it the cable and connection state, and holds it
// while it is shown; the wait screen holds the display screen back through
// vlVC.
//
// What it shows follows the cable: a poll reads the battery state once a
// second while the screen is in a window (unplugged = no cable). Without a
// cable the USB icon blinks; with one the desktop button blinks and the three
// hints appear. Redraws are queued on the main queue; blink starts and poll
// ticks run on ui::clock(), one second after what asked for them.
//
// Its buttons open the about page, the rate alert (store, sharing, support
// mail) and the support mail; from time to time the display screen asks it for
// the review prompt. Main thread only.
//
// Sources: +Status (display and state), +Actions (about, rating, sharing),
// +Mail (support mail), +Review (review prompt).

#include "platform/components/MailComposeViewController.h"
#include "platform/components/Reachability.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>

class VLViewController;

// An outlet: held weakly (the view tree owns the view), read as a strong pointer.
#define VL_OUTLET(Type, name, Setter)                                        \
public:                                                                      \
    std::shared_ptr<Type> name() const { return name##_.lock(); }            \
    void Setter(std::shared_ptr<Type> v) { name##_ = std::move(v); }         \
                                                                             \
private:                                                                     \
    std::weak_ptr<Type> name##_;

class VLWaitViewController : public ui::ViewController, public components::MailComposeViewControllerDelegate {
public:
    // The storyboard's entry for this class (outlets and actions).
    static void registerStoryboardClass();

    ~VLWaitViewController() override;

    // --- State (+Status) ---
    bool bUSBAttached() const { return bUSBAttached_; }
    void setBUSBAttached(bool value);
    bool bUSBConnected() const { return bUSBConnected_; }
    void setBUSBConnected(bool value);
    bool bAirConnected() const { return bAirConnected_; }
    void setBAirConnected(bool value) { bAirConnected_ = value; }
    bool bWifiOn() const { return bWifiOn_; }
    void setBWifiOn(bool value);

    const std::shared_ptr<VLViewController>& vlVC() const { return vlVC_; }
    void setVlVC(std::shared_ptr<VLViewController> vc) { vlVC_ = std::move(vc); }
    const std::shared_ptr<components::Reachability>& wifiReachability() const { return wifiReachability_; }
    void setWifiReachability(std::shared_ptr<components::Reachability> r) { wifiReachability_ = std::move(r); }

    // Life cycle.
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    bool prefersStatusBarHidden() const override { return true; }

    // One tick of the cable poll; a queued redraw; the USB blink's end and start.
    void pollForUSBAttachment();
    void reloadImage();
    void stopCenterIconAnimation();
    void startCenterIconAnimation();
    bool isWifiOn() const;

    // Notification handlers.
    void reachabilityDidChange(const components::Reachability* monitor);
    void applicationEnterForeground();

    // Whether a blink has been started and not stopped (for tests and the redraw).
    bool isUSBAnimation() const { return _bUSBAnimation; }
    bool isMacAnimation() const { return _bMacAnimation; }

    // Actions of the hidden Air-mode panel.
    void airModeSwitchValueChanged(ui::Object* sender);
    void autoConnectSwitchValueChanged(ui::Object* sender);
    void resetTrustedButtonPressed(ui::Object* sender);

    // --- About, rating and sharing (+Actions) ---
    void desktopButtonPressed(ui::Object* sender);
    void infoButtonPressed(ui::Object* sender);
    void rateButtonPressed(ui::Object* sender);
    void tweet();
    void facebook();
    void settingsButtonPressed(ui::Object* sender);
    void airButtonPressed(ui::Object* sender);

    // --- Support mail (+Mail) ---
    void mailButtonPressed(ui::Object* sender);
    std::string getMailBody() const;
    void mailComposeController(components::MailComposeViewController& controller,
                               components::MailComposeResult didFinishWithResult,
                               const foundation::ErrorPtr& error) override;

    // --- Review prompt (+Review) ---
    // Shows the prompt, unless the last one is still open (prompts never stack).
    void askReview();
    // Closes an open prompt without running its answers.
    void dismissAskReview();
    const std::shared_ptr<ui::AlertView>& askReviewAlert() const { return _askReviewAlert; }

    // The prompts' title and message ("LikeAppName?", "AskReviewMsg" with the display name).
    static std::string promptTitle();
    static std::string promptMessage();

    VL_OUTLET(ui::ImageView, deviceIV, setDeviceIV)
    VL_OUTLET(ui::ImageView, usbIV, setUsbIV)
    VL_OUTLET(ui::ImageView, smileIV, setSmileIV)
    VL_OUTLET(ui::Label, desktopLabel1, setDesktopLabel1)
    VL_OUTLET(ui::Label, desktopLabel2, setDesktopLabel2)
    VL_OUTLET(ui::Label, desktopLabel3, setDesktopLabel3)
    VL_OUTLET(ui::Label, desktopLabel3Air, setDesktopLabel3Air)
    VL_OUTLET(ui::Button, desktopButton, setDesktopButton)
    VL_OUTLET(ui::Button, infoButton, setInfoButton)
    VL_OUTLET(ui::Button, rateButton, setRateButton)
    VL_OUTLET(ui::Button, mailButton, setMailButton)
    VL_OUTLET(ui::Button, airButton, setAirButton)
    VL_OUTLET(ui::Label, statusLabel, setStatusLabel)
    VL_OUTLET(ui::View, settingsView, setSettingsView)
    VL_OUTLET(ui::Label, autoConnectionLabel, setAutoConnectionLabel)
    VL_OUTLET(ui::Switch, airModeSwitch, setAirModeSwitch)
    VL_OUTLET(ui::Switch, autoConnectSwitch, setAutoConnectSwitch)
    VL_OUTLET(ui::Button, resetTrustedButton, setResetTrustedButton)
    VL_OUTLET(ui::Label, stylusVendorLabel, setStylusVendorLabel)
    VL_OUTLET(ui::Label, stylusNameLabel, setStylusNameLabel)
    VL_OUTLET(ui::ImageView, stylusImageView, setStylusImageView)
    VL_OUTLET(ui::View, stylusSettingView, setStylusSettingView)
    VL_OUTLET(ui::Label, button1Label, setButton1Label)
    VL_OUTLET(ui::Label, button2Label, setButton2Label)
    VL_OUTLET(ui::Label, handPositionLabel, setHandPositionLabel)
    VL_OUTLET(ui::Label, palmRejectionLabel, setPalmRejectionLabel)
    VL_OUTLET(ui::Label, autoPairLabel, setAutoPairLabel)
    VL_OUTLET(ui::Button, button1Button, setButton1Button)
    VL_OUTLET(ui::Button, button2Button, setButton2Button)
    VL_OUTLET(ui::Button, handPositionButton, setHandPositionButton)
    VL_OUTLET(ui::Switch, palmRejectionSwitch, setPalmRejectionSwitch)
    VL_OUTLET(ui::Switch, autoPairSwitch, setAutoPairSwitch)
    VL_OUTLET(ui::Button, stylusButton, setStylusButton)
    VL_OUTLET(ui::Button, doneButton, setDoneButton)

private:
    std::shared_ptr<VLWaitViewController> sharedSelf();
    void startMacAnimation();
    void startUSBAnimation(bool stopMacAnimation);

    bool _bUSBAnimation = false;
    bool _bMacAnimation = false;
    std::shared_ptr<ui::AlertView> _askReviewAlert;
    bool bUSBAttached_ = false;
    bool bUSBConnected_ = false;
    bool bAirConnected_ = false;
    bool bWifiOn_ = false;
    std::shared_ptr<VLViewController> vlVC_;
    std::shared_ptr<components::Reachability> wifiReachability_;
};

#undef VL_OUTLET
