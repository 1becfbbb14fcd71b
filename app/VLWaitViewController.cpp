#include "app/VLWaitViewController.h"

#include "app/VLViewController.h"
#include "platform/ui/StoryboardRegistry.h"

void VLWaitViewController::registerStoryboardClass()
{
    ui::StoryboardClass<VLWaitViewController>("VLWaitViewController", "ViewController");
}

void VLWaitViewController::setBUSBAttached(bool value) { bUSBAttached_ = value; }

void VLWaitViewController::setBUSBConnected(bool value) { bUSBConnected_ = value; }

void VLWaitViewController::askReview() {}

void VLWaitViewController::dismissAskReview() {}
