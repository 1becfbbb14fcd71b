#pragma once
// What the application's entry point sets up before the platform takes over,
// and the usage-analytics tracker that every part of the application reports to.

#include "platform/components/Analytics.h"

#include <memory>

// Registers the application's classes: the delegate by name, and every class
// and outlet the storyboards name. Once, before the interface loads.
void VLRegisterClasses();

// The tracker of the build's tracking identifier.
std::shared_ptr<components::Tracker> VLTracker();
