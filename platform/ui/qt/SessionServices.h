#pragma once
// The desktop session over D-Bus: keeping the screen awake (screen-saver
// inhibit) and hearing that the session locked (screen saver active, or
// logind's Lock). Without a bus, nothing happens. GUI thread only.

#include <QObject>

#include <functional>

namespace ui::qt {

class SessionServices : public QObject {
    Q_OBJECT
public:
    explicit SessionServices(QObject* parent = nullptr);
    ~SessionServices() override;

    // Inhibits or releases the screen saver (the idle timer).
    void setIdleInhibited(bool inhibited);
    bool isIdleInhibited() const { return cookie_ != 0; }

    // Called with true when the session locks and false when it unlocks.
    void setLockHandler(std::function<void(bool locked)> handler) { lockHandler_ = std::move(handler); }

private slots:
    void screenSaverActiveChanged(bool active);
    void sessionLocked();
    void sessionUnlocked();

private:
    std::function<void(bool)> lockHandler_;
    unsigned cookie_ = 0;
    bool locked_ = false;
};

} // namespace ui::qt
