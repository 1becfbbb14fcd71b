#pragma once
// The application delegate: turns the platform's life-cycle callbacks and the
// session's screen lock into the display screen's connection work, and tells
// the desktop of each moment with a life-cycle event. Main thread only.
//
// Life cycle here: the window shown and focused is active; minimised or
// hidden is the background; SIGTERM, SIGINT or closing the window terminates.

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

#include <memory>

class VLViewController;

class VLAppDelegate final : public ui::ApplicationDelegate {
public:
    bool applicationDidFinishLaunchingWithOptions(ui::Application& application,
                                                  const ui::LaunchOptions& options) override;
    void applicationWillEnterForeground(ui::Application& application) override;
    void applicationDidBecomeActive(ui::Application& application) override;
    void applicationDidEnterBackground(ui::Application& application) override;
    void applicationWillResignActive(ui::Application& application) override;
    void applicationWillTerminate(ui::Application& application) override;

    std::shared_ptr<ui::Window> window() const override { return _window; }
    void setWindow(std::shared_ptr<ui::Window> window) override { _window = std::move(window); }

    // The display screen, filled from the window's root view controller when empty.
    std::shared_ptr<VLViewController> vlVC();
    void setVlVC(const std::shared_ptr<VLViewController>& vc) { _vlVC = vc; }

    void registerForDeviceLockNotification();
    void unregisterForDeviceLockNotification();

private:
    void listenAndSayForeground();

    std::shared_ptr<ui::Window> _window;
    std::weak_ptr<VLViewController> _vlVC;
};
