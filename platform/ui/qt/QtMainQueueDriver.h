#pragma once
// Drives the dispatch main queue from the Qt event loop: a wake-up posts an
// event to this object, whose handler drains the main queue on the GUI thread.

#include "platform/dispatch/MainLoop.h"

#include <QObject>

#include <atomic>

namespace ui::qt {

class QtMainQueueDriver : public QObject, public dispatch::MainQueueDriver {
public:
    // Installs itself as the main-queue driver; lives on the GUI thread.
    QtMainQueueDriver();
    ~QtMainQueueDriver() override;

    void wake() override;

protected:
    bool event(QEvent* e) override;

private:
    std::atomic<bool> pending_{false};
};

} // namespace ui::qt
