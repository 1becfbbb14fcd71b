#include "platform/ui/qt/ApplicationMain.h"

#include "platform/ui/Application.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/qt/QtMainQueueDriver.h"
#include "platform/ui/qt/QtPainter.h"
#include "platform/ui/qt/QtWindowHost.h"
#include "platform/ui/qt/SessionServices.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace ui {

namespace {

DeviceOrientation orientationOf(Qt::ScreenOrientation o)
{
    switch (o) {
    case Qt::PortraitOrientation: return DeviceOrientation::Portrait;
    case Qt::InvertedPortraitOrientation: return DeviceOrientation::PortraitUpsideDown;
    case Qt::LandscapeOrientation: return DeviceOrientation::LandscapeLeft;
    case Qt::InvertedLandscapeOrientation: return DeviceOrientation::LandscapeRight;
    default: return DeviceOrientation::Unknown;
    }
}

void takeScreenFacts(QScreen* screen)
{
    if (!screen)
        return;
    QSize s = screen->size();
    Screen::mainScreen().setPlatformFacts({double(s.width()), double(s.height())}, screen->devicePixelRatio());
    Device::currentDevice().setPlatformOrientation(orientationOf(screen->orientation()));
}

// "--window WxH": a window of that many points on a desktop session instead of
// the full screen. The window then plays the device's screen.
std::optional<Size> windowOption(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--window") != 0)
            continue;
        int w = 0, h = 0;
        if (std::sscanf(argv[i + 1], "%dx%d", &w, &h) == 2 && w > 0 && h > 0)
            return Size{double(w), double(h)};
        std::fprintf(stderr, "--window wants WIDTHxHEIGHT, such as 1024x768\n");
        std::exit(2);
    }
    return std::nullopt;
}

// SIGTERM and SIGINT end the run the way quitting does, so the terminate
// handler runs; read through a signalfd on the GUI thread, not in a handler.
class QuitSignals {
public:
    QuitSignals()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before other threads start, so they inherit it
        fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    // Once the Qt application exists.
    void start()
    {
        if (fd_ < 0)
            return;
        notifier_.emplace(fd_, QSocketNotifier::Read);
        QObject::connect(&*notifier_, &QSocketNotifier::activated, [this] {
            signalfd_siginfo info;
            while (::read(fd_, &info, sizeof info) == sizeof info) {
            }
            // Terminate before Qt closes the windows, whose hiding would read as the background.
            Application::sharedApplication().terminate();
            QGuiApplication::quit();
        });
    }
    ~QuitSignals()
    {
        notifier_.reset();
        if (fd_ >= 0)
            ::close(fd_);
    }

private:
    int fd_ = -1;
    std::optional<QSocketNotifier> notifier_;
};

} // namespace

int ApplicationMain(int argc, char** argv, const std::string& principalClassName, const std::string& delegateClassName)
{
    const std::optional<Size> window = windowOption(argc, argv);
    QuitSignals quitSignals;
    QGuiApplication qtApp(argc, argv);
    quitSignals.start();
    qt::installGraphicsBackend();
    qt::QtMainQueueDriver driver;
    qt::installWindowHosts(window ? qt::QtWindowHost::Presentation::Windowed
                                  : qt::QtWindowHost::Presentation::FullScreen);

    QScreen* screen = QGuiApplication::primaryScreen();
    takeScreenFacts(screen);
    if (window) {
        // The window plays the device's screen; its host keeps the two the same size.
        Screen::mainScreen().setPlatformFacts(*window, screen ? screen->devicePixelRatio() : 1.0);
    } else if (screen) {
        QObject::connect(screen, &QScreen::orientationChanged, &qtApp, [screen] { takeScreenFacts(screen); });
        QObject::connect(screen, &QScreen::geometryChanged, &qtApp, [screen] { takeScreenFacts(screen); });
    }

    if (!principalClassName.empty()) {
        auto app = std::dynamic_pointer_cast<Application>(makeObjectOfClass(principalClassName));
        if (!app) {
            std::fprintf(stderr, "ApplicationMain: no application class named %s\n", principalClassName.c_str());
            std::abort();
        }
        Application::setSharedApplication(app);
    }
    Application& app = Application::sharedApplication();
    if (!delegateClassName.empty()) {
        auto delegate = std::dynamic_pointer_cast<ApplicationDelegate>(makeObjectOfClass(delegateClassName));
        if (!delegate) {
            std::fprintf(stderr, "ApplicationMain: no application delegate class named %s\n", delegateClassName.c_str());
            std::abort();
        }
        app.setDelegate(delegate);
    }

    qt::SessionServices session;
    app.setIdleTimerController([&session](bool disabled) { session.setIdleInhibited(disabled); });
    session.setLockHandler([](bool locked) { Application::sharedApplication().sessionLockChanged(locked); });
    QObject::connect(&qtApp, &QGuiApplication::aboutToQuit, &qtApp, [&app] { app.terminate(); });

    app.loadMainInterface();
    app.finishLaunching();
    if (auto delegate = app.delegate())
        if (auto window = delegate->window())
            window->makeKeyAndVisible();

    int status = qtApp.exec();
    app.setIdleTimerController({});
    // Qt windows go while Qt still lives; the view tree may outlive it (statics).
    if (auto delegate = app.delegate())
        if (auto window = delegate->window())
            window->setHost(nullptr);
    return status;
}

} // namespace ui
