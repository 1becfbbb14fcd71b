#pragma once
// The wait screen: stands in front of the display screen from start-up until
// the desktop starts a stream, and whenever the display screen brings it back.
// The display screen makes a new one from the storyboard scene "VLWaitVC" for
// every presentation, tells it the cable and connection state, and holds it
// while it is shown; the wait screen holds the display screen back through
// vlVC. Main thread only.

#include "platform/ui/ViewController.h"

#include <memory>

class VLViewController;

class VLWaitViewController : public ui::ViewController {
public:
    // The storyboard's entry for this class (outlets and actions).
    static void registerStoryboardClass();

    bool bUSBAttached() const { return bUSBAttached_; }
    void setBUSBAttached(bool value);
    bool bUSBConnected() const { return bUSBConnected_; }
    void setBUSBConnected(bool value);
    bool bAirConnected() const { return bAirConnected_; }
    void setBAirConnected(bool value) { bAirConnected_ = value; }

    const std::shared_ptr<VLViewController>& vlVC() const { return vlVC_; }
    void setVlVC(std::shared_ptr<VLViewController> vc) { vlVC_ = std::move(vc); }

    // The review prompt: shown when due; closed without running its answers.
    void askReview();
    void dismissAskReview();

private:
    bool bUSBAttached_ = false;
    bool bUSBConnected_ = false;
    bool bAirConnected_ = false;
    std::shared_ptr<VLViewController> vlVC_;
};
