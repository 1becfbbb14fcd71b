#include "platform/ui/qt/QtMainQueueDriver.h"

#include <QCoreApplication>
#include <QEvent>

namespace ui::qt {

namespace {
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

QtMainQueueDriver::QtMainQueueDriver()
{
    dispatch::setMainQueueDriver(this);
    wake();  // blocks queued before the driver came
}

QtMainQueueDriver::~QtMainQueueDriver() { dispatch::setMainQueueDriver(nullptr); }

void QtMainQueueDriver::wake()
{
    if (!pending_.exchange(true))
        QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
}

bool QtMainQueueDriver::event(QEvent* e)
{
    if (e->type() != kWakeEvent)
        return QObject::event(e);
    // Clear first: blocks queued while draining wake us again.
    pending_ = false;
    dispatch::drainMainQueue();
    return true;
}

} // namespace ui::qt
