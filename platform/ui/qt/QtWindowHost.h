#pragma once
// Shows one ui::Window in a top-level Qt window. Paints the view tree with
// QPainter at the screen's device-pixel ratio, only when something asked for
// a repaint (and every frame while animations run). Turns Qt input into
// touches and key presses: touch screens give real touches; a mouse is one
// finger, the secondary button a two-finger tap, the wheel a one-finger pan.
// A resize reaches the tree once the size has held for kResizeSettleMs (the
// first size at once), so one drag is one rotation; with the Windowed
// presentation the main screen takes the window's size with it.
// Main (GUI) thread only, except the repaint requests.
//
// How a repaint is scheduled: a repaint request (displayNeeded(), from any
// thread) posts one event to the GUI thread, and requests that come while it
// is pending share it. That event paints and flushes the whole window at
// once, with no update timer in between; a window that is not exposed paints
// when it is. While animations run, each paint asks Qt for the next frame
// (update(), paced by Qt's frame clock).

#include "platform/ui/Layer.h"
#include "platform/ui/Window.h"

#include <QRasterWindow>
#include <QTimer>

#include <atomic>
#include <memory>

namespace ui::qt {

class QtWindowHost : public QRasterWindow, public WindowHost, private DisplayListener {
public:
    enum class Presentation { Windowed, FullScreen };
    // The host keeps a weak hold on the window; the window owns its host.
    QtWindowHost(ui::Window& window, Presentation presentation);
    ~QtWindowHost() override;

    void show() override;
    void hide() override { QRasterWindow::hide(); }
    bool isVisible() const override { return QRasterWindow::isVisible(); }

    // Frames painted so far (repaints only happen when something changed).
    int paintCount() const { return paintCount_; }

    // How far one wheel notch (15 degrees) moves the synthetic finger, in points.
    static constexpr double kWheelStep = 40;
    // A wheel pause this long lifts the synthetic finger.
    static constexpr int kWheelEndMs = 150;
    // A size that holds this long after a resize is the one the tree takes.
    static constexpr int kResizeSettleMs = 200;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void touchEvent(QTouchEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void displayNeeded() override;
    void paintNow();
    void endWheel();
    void applySize();

    ui::Window& window_;
    Presentation presentation_;
    std::atomic<bool> updatePending_{false};
    int paintCount_ = 0;
    bool leftDown_ = false;
    bool rightDown_ = false;
    bool wheelActive_ = false;
    QPointF wheelPos_;
    QTimer wheelTimer_;
    QTimer resizeTimer_;
};

// Makes every ui::Window shown from now on appear in a QtWindowHost.
void installWindowHosts(QtWindowHost::Presentation presentation);

} // namespace ui::qt
