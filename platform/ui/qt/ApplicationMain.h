#pragma once
// The process's run of the application: starts QGuiApplication, drives the
// main queue from the Qt loop, makes the application (principalClassName, or
// the default class when empty) and its delegate by their registered class
// names, loads the main interface, launches, shows the key window full
// screen and runs until quit. Returns the loop's exit status.

#include <string>

namespace ui {

int ApplicationMain(int argc, char** argv, const std::string& principalClassName,
                    const std::string& delegateClassName);

} // namespace ui
