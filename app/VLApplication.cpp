/*
 * Ties class and outlet names to C++ types and setters for the platform's loaders, and asks for
 * the analytics tracker on each call rather than keeping it here.
 */
#include "app/VLApplication.h"

#include "app/BuildSettings.h"
#include "app/VLAppDelegate.h"
#include "app/VLDisplayView.h"
#include "app/VLViewController.h"
#include "app/VLWaitViewController.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/StoryboardRegistry.h"

void VLRegisterClasses()
{
    ui::registerClass<VLAppDelegate>("VLAppDelegate");
    ui::StoryboardClass<VLDisplayView>("VLDisplayView", "View");
    // The strings must match the names in the storyboard, so renaming a setter needs no change
    // there but renaming a string does.
    ui::StoryboardClass<VLViewController>("VLViewController", "ViewController")
        .outlet("displayView", &VLViewController::setDisplayView)
        .outlet("scrollView", &VLViewController::setScrollView);
    VLWaitViewController::registerStoryboardClass();
}

std::shared_ptr<components::Tracker> VLTracker()
{
    return components::Analytics::shared().trackerWithTrackingId(VLBuildSettings::kAnalyticsTrackingId);
}
