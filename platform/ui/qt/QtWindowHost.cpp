#include "platform/ui/qt/QtWindowHost.h"

#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/qt/KeyInput.h"
#include "platform/ui/qt/QtPainter.h"

#include <QCoreApplication>
#include <QPainter>
#include <QWheelEvent>

namespace ui::qt {

namespace {
const QEvent::Type kDisplayEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Synthetic touch ids; real touch points are offset past them.
constexpr long kMouseTouch = 1, kSecondaryA = 2, kSecondaryB = 3, kWheelTouch = 4, kTouchBase = 100;

Point toPoint(const QPointF& p) { return {p.x(), p.y()}; }
} // namespace

QtWindowHost::QtWindowHost(ui::Window& window, Presentation presentation) : window_(window), presentation_(presentation)
{
    wheelTimer_.setSingleShot(true);
    wheelTimer_.setInterval(kWheelEndMs);
    QObject::connect(&wheelTimer_, &QTimer::timeout, this, [this] { endWheel(); });
    resizeTimer_.setSingleShot(true);
    resizeTimer_.setInterval(kResizeSettleMs);
    QObject::connect(&resizeTimer_, &QTimer::timeout, this, [this] { applySize(); });

    // The life cycle follows the key window's real state.
    QObject::connect(this, &QWindow::activeChanged, this, [this] {
        if (!window_.isKeyWindow())
            return;
        auto& app = Application::sharedApplication();
        if (isActive())
            app.becomeActive();
        else
            app.resignActive();
    });
    QObject::connect(this, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        if (!window_.isKeyWindow())
            return;
        auto& app = Application::sharedApplication();
        if (state == Qt::WindowMinimized) {
            app.enterBackground();
        } else {
            app.enterForeground();
            if (isActive())  // a window that kept the focus while minimised
                app.becomeActive();
        }
    });
    QObject::connect(this, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!window_.isKeyWindow())
            return;
        auto& app = Application::sharedApplication();
        if (!visible) {
            app.enterBackground();
        } else {
            app.enterForeground();
            if (isActive())
                app.becomeActive();
        }
    });
    addDisplayListener(this);
}

QtWindowHost::~QtWindowHost()
{
    // QWindow hides itself on destruction; this part is gone by then.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    removeDisplayListener(this);
}

void QtWindowHost::show()
{
    Size s = window_.bounds().size;
    if (s.width > 0 && s.height > 0)
        resize(static_cast<int>(s.width), static_cast<int>(s.height));
    if (presentation_ == Presentation::FullScreen)
        showFullScreen();
    else
        QRasterWindow::show();
    requestActivate();
}

void QtWindowHost::displayNeeded()
{
    if (!updatePending_.exchange(true))
        QCoreApplication::postEvent(this, new QEvent(kDisplayEvent));
}

bool QtWindowHost::event(QEvent* e)
{
    if (e->type() == kDisplayEvent) {
        updatePending_ = false;
        paintNow();
        return true;
    }
    // Closing the key window quits: the application terminates while its
    // window is still there, so that going away is not taken for the background.
    if (e->type() == QEvent::Close && window_.isKeyWindow())
        Application::sharedApplication().terminate();
    return QRasterWindow::event(e);
}

void QtWindowHost::paintNow()
{
    // update() marks the window dirty (and starts Qt's update timer, which
    // later finds nothing left to paint); the update request handed over
    // here paints and flushes the dirty region without waiting for it.
    update();
    if (!isExposed())
        return;
    QEvent request(QEvent::UpdateRequest);
    QRasterWindow::event(&request);
}

void QtWindowHost::paintEvent(QPaintEvent*)
{
    // Finished animations report first, so that what their completions change is painted too.
    tickAnimations();
    QPainter p(this);
    p.fillRect(QRectF(0, 0, width(), height()), Qt::black);
    QtPainter painter(p);
    window_.paint(painter);
    ++paintCount_;
    if (animationsRunning())
        update();
}

void QtWindowHost::resizeEvent(QResizeEvent*)
{
    // An interactive drag reports many sizes; the tree (and so every view
    // controller) hears of the one where it settles. The first size is taken at once.
    if (paintCount_ == 0 || window_.bounds().size.width <= 0)
        applySize();
    else
        resizeTimer_.start();
    update();
}

void QtWindowHost::applySize()
{
    resizeTimer_.stop();
    Size size{static_cast<double>(width()), static_cast<double>(height())};
    if (presentation_ == Presentation::Windowed)
        Screen::mainScreen().setPlatformFacts(size, devicePixelRatio());
    window_.resizeTo(size);
}

void QtWindowHost::mousePressEvent(QMouseEvent* e)
{
    if (e->source() != Qt::MouseEventNotSynthesized)
        return;  // Qt's copy of a touch we already had
    Point p = toPoint(e->position());
    if (e->button() == Qt::LeftButton && !leftDown_ && !rightDown_) {
        leftDown_ = true;
        window_.sendTouches({{kMouseTouch, TouchPhase::Began, p}});
    } else if (e->button() == Qt::RightButton && !leftDown_ && !rightDown_) {
        rightDown_ = true;
        window_.sendTouches({{kSecondaryA, TouchPhase::Began, p}, {kSecondaryB, TouchPhase::Began, p}});
    }
}

void QtWindowHost::mouseMoveEvent(QMouseEvent* e)
{
    if (e->source() != Qt::MouseEventNotSynthesized)
        return;
    Point p = toPoint(e->position());
    if (leftDown_)
        window_.sendTouches({{kMouseTouch, TouchPhase::Moved, p}});
    else if (rightDown_)
        window_.sendTouches({{kSecondaryA, TouchPhase::Moved, p}, {kSecondaryB, TouchPhase::Moved, p}});
}

void QtWindowHost::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->source() != Qt::MouseEventNotSynthesized)
        return;
    Point p = toPoint(e->position());
    if (e->button() == Qt::LeftButton && leftDown_) {
        leftDown_ = false;
        window_.sendTouches({{kMouseTouch, TouchPhase::Ended, p}});
    } else if (e->button() == Qt::RightButton && rightDown_) {
        rightDown_ = false;
        window_.sendTouches({{kSecondaryA, TouchPhase::Ended, p}, {kSecondaryB, TouchPhase::Ended, p}});
    }
}

void QtWindowHost::wheelEvent(QWheelEvent* e)
{
    // A finger that drags the content the way the wheel scrolls it.
    QPointF delta = !e->pixelDelta().isNull() ? QPointF(e->pixelDelta())
                                              : QPointF(e->angleDelta()) / 120.0 * kWheelStep;
    if (delta.isNull())
        return;
    if (!wheelActive_) {
        wheelActive_ = true;
        wheelPos_ = e->position();
        window_.sendTouches({{kWheelTouch, TouchPhase::Began, toPoint(wheelPos_)}});
    }
    wheelPos_ += delta;
    window_.sendTouches({{kWheelTouch, TouchPhase::Moved, toPoint(wheelPos_)}});
    if (e->phase() == Qt::ScrollEnd)
        endWheel();
    else
        wheelTimer_.start();
}

void QtWindowHost::endWheel()
{
    wheelTimer_.stop();
    if (!wheelActive_)
        return;
    wheelActive_ = false;
    window_.sendTouches({{kWheelTouch, TouchPhase::Ended, toPoint(wheelPos_)}});
}

void QtWindowHost::touchEvent(QTouchEvent* e)
{
    std::vector<TouchInput> changes;
    bool cancel = e->type() == QEvent::TouchCancel;
    for (const auto& point : e->points()) {
        TouchPhase phase = TouchPhase::Moved;
        switch (point.state()) {
        case QEventPoint::State::Pressed: phase = TouchPhase::Began; break;
        case QEventPoint::State::Released: phase = TouchPhase::Ended; break;
        case QEventPoint::State::Stationary: phase = TouchPhase::Stationary; break;
        default: break;
        }
        if (cancel)
            phase = TouchPhase::Cancelled;
        if (phase != TouchPhase::Stationary)
            changes.push_back({kTouchBase + point.id(), phase, toPoint(point.position())});
    }
    if (cancel && changes.empty())
        window_.cancelAllTouches();
    else
        window_.sendTouches(changes);
    e->accept();
}

void QtWindowHost::keyPressEvent(QKeyEvent* e)
{
    KeyInput k = keyInputFromEvent(*e);
    if (k.input.empty() || !window_.pressKey(k.input, k.modifierFlags))
        QRasterWindow::keyPressEvent(e);
}

void installWindowHosts(QtWindowHost::Presentation presentation)
{
    Window::setHostFactory([presentation](Window& w) { return std::make_unique<QtWindowHost>(w, presentation); });
}

} // namespace ui::qt
