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

#include <cstdio>
#include <cstdlib>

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

} // namespace

int ApplicationMain(int argc, char** argv, const std::string& principalClassName, const std::string& delegateClassName)
{
    QGuiApplication qtApp(argc, argv);
    qt::installGraphicsBackend();
    qt::QtMainQueueDriver driver;
    qt::installWindowHosts(qt::QtWindowHost::Presentation::FullScreen);

    QScreen* screen = QGuiApplication::primaryScreen();
    takeScreenFacts(screen);
    if (screen) {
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
    return status;
}

} // namespace ui
