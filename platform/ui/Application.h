#pragma once
// The application object and its delegate. The window host drives the life
// cycle from the window's real state: shown and focused = active, focus lost
// = inactive, minimised or hidden = background, restored = foreground, quit =
// terminate. Each transition calls the delegate and posts the platform's
// notification on the default centre. Main thread only.

#include "platform/ui/Responder.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ui {

class Application;
class Window;

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };
enum class StatusBarStyle { Default = 0, LightContent = 1 };

using LaunchOptions = std::map<std::string, std::string>;

// Notification names posted on the default centre.
extern const char* const ApplicationDidFinishLaunchingNotification;
extern const char* const ApplicationDidBecomeActiveNotification;
extern const char* const ApplicationWillResignActiveNotification;
extern const char* const ApplicationDidEnterBackgroundNotification;
extern const char* const ApplicationWillEnterForegroundNotification;
extern const char* const ApplicationWillTerminateNotification;

class ApplicationDelegate : public Responder {
public:
    virtual bool applicationDidFinishLaunchingWithOptions(Application&, const LaunchOptions&) { return true; }
    virtual void applicationDidBecomeActive(Application&) {}
    virtual void applicationWillResignActive(Application&) {}
    virtual void applicationDidEnterBackground(Application&) {}
    virtual void applicationWillEnterForeground(Application&) {}
    virtual void applicationWillTerminate(Application&) {}
    // The delegate's window property; the interface loader sets it.
    virtual std::shared_ptr<Window> window() const { return nullptr; }
    virtual void setWindow(std::shared_ptr<Window>) {}
};

class Application : public Responder {
public:
    static Application& sharedApplication();
    // Replaces the shared application (ApplicationMain's principal class; tests).
    static void setSharedApplication(std::shared_ptr<Application> app);

    const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> d) { delegate_ = std::move(d); }
    Responder* nextResponder() const override { return delegate_.get(); }

    ApplicationState applicationState() const { return state_; }
    Window* keyWindow() const;

    // Life-cycle transitions, called by the host (and tests). Each does nothing
    // when the application is already in the target state.
    void finishLaunching(const LaunchOptions& options = {});
    void becomeActive();
    void resignActive();
    void enterBackground();
    void enterForeground();
    void terminate();

    // The session locked or unlocked: posts the platform's lock notifications
    // ("com.apple.springboard.lockcomplete" on lock, "com.apple.springboard.lockstate"
    // on both) on the Darwin-style centre; then a lock sends the application to
    // the background, and an unlock makes it active again while its key window
    // is on screen.
    void sessionLockChanged(bool locked);

    // Opens a link with the desktop's handler; tests install a recorder.
    bool openURL(const std::string& url);
    using URLOpener = std::function<bool(const std::string&)>;
    void setURLOpener(URLOpener opener) { urlOpener_ = std::move(opener); }

    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool disabled);
    // The host installs what keeps the screen awake (screen-saver inhibit).
    void setIdleTimerController(std::function<void(bool disabled)> controller);

    StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(StatusBarStyle style, bool animated = false);
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden, bool animated = false);

    // What ApplicationMain runs before launching: loads the main interface
    // (makes the window and its root view controller, sets the delegate's
    // window). Installed by the interface-file loader or the application.
    static void setMainInterfaceLoader(std::function<void(Application&)> loader);
    void loadMainInterface();

    // Posts a notification with this application as object (see Notifications.h).
    void post(const char* name);

private:
    std::shared_ptr<ApplicationDelegate> delegate_;
    ApplicationState state_ = ApplicationState::Inactive;
    bool launched_ = false;
    bool terminated_ = false;
    bool idleTimerDisabled_ = false;
    std::function<void(bool)> idleTimerController_;
    URLOpener urlOpener_;
    StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
    bool statusBarHidden_ = false;
};

} // namespace ui
