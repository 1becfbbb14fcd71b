/*
 * Keeps at most one screen-saver inhibition, known by the cookie the service handed back, and
 * folds lock reports from the session and system buses into one flag. The lock handler runs only
 * when that flag changes.
 */
#include "platform/ui/qt/SessionServices.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace ui::qt {

namespace {
const char* const kScreenSaverService = "org.freedesktop.ScreenSaver";
const char* const kScreenSaverPath = "/org/freedesktop/ScreenSaver";
const char* const kScreenSaverInterface = "org.freedesktop.ScreenSaver";
} // namespace

SessionServices::SessionServices(QObject* parent) : QObject(parent)
{
    QDBusConnection session = QDBusConnection::sessionBus();
    // SLOT() matches by signature text at run time, so a renamed slot still compiles but no longer
    // hears its signal.
    if (session.isConnected())
        session.connect(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface, "ActiveChanged", this,
                        SLOT(screenSaverActiveChanged(bool)));
    QDBusConnection system = QDBusConnection::systemBus();
    if (system.isConnected()) {
        // Any session's Lock: a device like this has one seat and one user session.
        system.connect("org.freedesktop.login1", QString(), "org.freedesktop.login1.Session", "Lock", this,
                       SLOT(sessionLocked()));
        system.connect("org.freedesktop.login1", QString(), "org.freedesktop.login1.Session", "Unlock", this,
                       SLOT(sessionUnlocked()));
    }
}

SessionServices::~SessionServices() { setIdleInhibited(false); }

void SessionServices::setIdleInhibited(bool inhibited)
{
    QDBusConnection session = QDBusConnection::sessionBus();
    // A non-zero cookie means an inhibition is held. With cookie 7, a second true stops here
    // instead of overwriting the 7 that UnInhibit needs, while false goes on to release it.
    if (!session.isConnected() || inhibited == (cookie_ != 0))
        return;
    QDBusInterface saver(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface, session);
    if (!saver.isValid())
        return;
    if (inhibited) {
        QDBusReply<unsigned> reply = saver.call("Inhibit", QStringLiteral("vell-display"),
                                                QStringLiteral("Showing the desktop's screen"));
        // After a failed call the cookie stays 0, so a later request tries again.
        if (reply.isValid())
            cookie_ = reply.value();
    } else {
        saver.call("UnInhibit", cookie_);
        cookie_ = 0;
    }
}

void SessionServices::screenSaverActiveChanged(bool active)
{
    // Lock followed by ActiveChanged(true) reaches the handler once, since the second report finds
    // the flag already set.
    if (active == locked_)
        return;
    locked_ = active;
    if (lockHandler_)
        lockHandler_(active);
}

void SessionServices::sessionLocked() { screenSaverActiveChanged(true); }
void SessionServices::sessionUnlocked() { screenSaverActiveChanged(false); }

} // namespace ui::qt
