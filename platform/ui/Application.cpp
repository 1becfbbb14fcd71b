/*
 * Keeps the application's lifecycle state and reports each change, first to the delegate and then
 * as a notification. The methods call one another so that no step is skipped: going to the
 * background resigns first, and becoming active from there passes through the foreground step.
 * Asking for a state already reached does nothing. Opening links, the idle timer and loading the
 * interface go through replaceable functions.
 */
#include "platform/ui/Application.h"

#include "platform/ui/Notifications.h"
#include "platform/ui/Window.h"

#include <thread>

#include <spawn.h>
#include <sys/wait.h>

// Passed to the spawned handler, which thus inherits this process's environment.
extern char** environ;

namespace ui {

const char* const ApplicationDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";
const char* const ApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
const char* const ApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
const char* const ApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
const char* const ApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
const char* const ApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";

namespace {
std::shared_ptr<Application>& shared()
{
    static std::shared_ptr<Application> app;
    return app;
}

// The desktop's URL handler, run without a shell so that the URL stays one argument.
bool openWithDesktop(const std::string& url)
{
    // A leading dash would make the link an option of the handler.
    if (url.empty() || url[0] == '-')
        return false;
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        return false;
    // Some handlers run the browser in the foreground: reap off the main thread.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    // True says that the handler was started, not that it could open the link; its exit status is
    // dropped.
    return true;
}
} // namespace

// Creates a plain Application on first use, so a prepared one should be installed before that. The
// reference is good until setSharedApplication replaces the object, unless something else owns it
// too.
Application& Application::sharedApplication()
{
    auto& app = shared();
    if (!app)
        app = std::make_shared<Application>();
    return *app;
}

void Application::setSharedApplication(std::shared_ptr<Application> app) { shared() = std::move(app); }

Window* Application::keyWindow() const { return Window::keyWindow(); }

void Application::finishLaunching(const LaunchOptions& options)
{
    if (launched_)
        return;
    // Set before the delegate runs, so a nested call returns and launching is reported once.
    launched_ = true;
    if (delegate_)
        delegate_->applicationDidFinishLaunchingWithOptions(*this, options);
    post(ApplicationDidFinishLaunchingNotification);
}

void Application::becomeActive()
{
    if (state_ == ApplicationState::Active || terminated_)
        return;
    // From the background, the foreground step is reported first, with the state Inactive, and
    // only then activation.
    if (state_ == ApplicationState::Background)
        enterForeground();
    state_ = ApplicationState::Active;
    if (delegate_)
        delegate_->applicationDidBecomeActive(*this);
    post(ApplicationDidBecomeActiveNotification);
}

void Application::resignActive()
{
    if (state_ != ApplicationState::Active)
        return;
    state_ = ApplicationState::Inactive;
    if (delegate_)
        delegate_->applicationWillResignActive(*this);
    post(ApplicationWillResignActiveNotification);
}

void Application::enterBackground()
{
    // Does nothing unless active: an active application reports resigning and then the background,
    // an inactive one only the background.
    resignActive();
    if (state_ == ApplicationState::Background || terminated_)
        return;
    state_ = ApplicationState::Background;
    if (delegate_)
        delegate_->applicationDidEnterBackground(*this);
    post(ApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground()
{
    if (state_ != ApplicationState::Background)
        return;
    state_ = ApplicationState::Inactive;
    if (delegate_)
        delegate_->applicationWillEnterForeground(*this);
    post(ApplicationWillEnterForegroundNotification);
}

void Application::terminate()
{
    if (terminated_)
        return;
    // state_ stays as it is; this flag is what stops a second report and any later activation.
    terminated_ = true;
    if (delegate_)
        delegate_->applicationWillTerminate(*this);
    post(ApplicationWillTerminateNotification);
}

void Application::sessionLockChanged(bool locked)
{
    // Locking posts both notifications, unlocking only the second, and in either case before the
    // lifecycle state changes.
    if (locked)
        postDarwinNotification("com.apple.springboard.lockcomplete");
    postDarwinNotification("com.apple.springboard.lockstate");
    // A locked device is one whose application is in the background; unlocking
    // brings a shown application back to the front and active.
    if (locked) {
        enterBackground();
    } else if (Window* window = keyWindow(); window && window->isVisibleOnScreen()) {
        // After a lock this goes through enterForeground. Without a window on screen the
        // application stays in the background.
        becomeActive();
    }
}

bool Application::openURL(const std::string& url)
{
    return urlOpener_ ? urlOpener_(url) : openWithDesktop(url);
}

void Application::setIdleTimerDisabled(bool disabled)
{
    idleTimerDisabled_ = disabled;
    if (idleTimerController_)
        idleTimerController_(disabled);
}

void Application::setIdleTimerController(std::function<void(bool)> controller)
{
    // The flag may have been set before there was a controller, so it is passed on now. False is
    // not sent, so a new controller must start with the idle timer enabled.
    idleTimerController_ = std::move(controller);
    if (idleTimerController_ && idleTimerDisabled_)
        idleTimerController_(true);
}

void Application::setStatusBarStyle(StatusBarStyle style, bool) { statusBarStyle_ = style; }
void Application::setStatusBarHidden(bool hidden, bool) { statusBarHidden_ = hidden; }

namespace {
std::function<void(Application&)>& interfaceLoader()
{
    // One loader serves all Application objects, so it outlives a change of the shared one.
    static std::function<void(Application&)> loader;
    return loader;
}
} // namespace

void Application::setMainInterfaceLoader(std::function<void(Application&)> loader)
{
    interfaceLoader() = std::move(loader);
}

void Application::loadMainInterface()
{
    if (auto& loader = interfaceLoader())
        loader(*this);
}

void Application::post(const char* name) { postNotification(name, this); }

} // namespace ui
