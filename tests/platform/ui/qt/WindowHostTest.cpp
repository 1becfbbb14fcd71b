/*
 * Sends made-up Qt events to a window's host and checks the gestures, key commands, repaints and
 * application states they lead to. The fixture opens a window with one view and three gesture
 * recognizers, which append their name and state number to a list. Events passed to sendEvent are
 * handled before the call returns, so their effects can be checked at once. Whatever depends on
 * timers, the main queue or the window system is awaited with spin, which keeps the Qt loop
 * running.
 */
#include "platform/ui/qt/QtWindowHost.h"

#include "QtTestApp.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/KeyCommand.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/qt/QtMainQueueDriver.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <thread>
#include <QPointingDevice>

#include <gtest/gtest.h>

using namespace ui;
using ui::qt::QtWindowHost;

namespace {

// Runs the Qt loop until the condition holds or the time is up, and returns whether it holds. With
// a condition that is always false it is a pause in which pending events are still handled.
bool spin(const std::function<bool()>& done, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, so a condition met in the very last round still counts.
    return done();
}

// Notes the input of each key command that fires. The four commands share one handler, so keys
// lists which of them matched, in order.
struct KeyView : View {
    std::vector<std::string> keys;
    bool canBecomeFirstResponder() const override { return true; }
    std::vector<KeyCommandPtr> keyCommands() override
    {
        return {KeyCommand::keyCommandWithInput("a", KeyModifierShift, &KeyView::handle),
                KeyCommand::keyCommandWithInput("1", KeyModifierShift, &KeyView::handle),
                KeyCommand::keyCommandWithInput(KeyInputEscape, 0, &KeyView::handle),
                KeyCommand::keyCommandWithInput("q", KeyModifierControl | KeyModifierAlternate | KeyModifierCommand,
                                                &KeyView::handle)};
    }
    void handle(const KeyCommand& c) { keys.push_back(c.input()); }
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the Qt application comes first, and the hosts are installed before
        // the window that will need one.
        qtTestApp();
        ui::qt::installWindowHosts(QtWindowHost::Presentation::Windowed);
        window = Window::create({0, 0, 300, 200});
        view = std::make_shared<KeyView>();
        view->setFrame({0, 0, 300, 200});
        view->setBackgroundColor({0, 0, 1, 1});
        window->addSubview(view);
        // Makes a callback that appends the name and the state number, so a finished tap reads
        // "tap3". The name is captured by copy because it has to outlive this call.
        auto record = [this](std::string name) {
            return [this, name](GestureRecognizer& g) {
                events.push_back(name + std::to_string(static_cast<int>(g.state())));
            };
        };
        tap->addTarget(record("tap"));
        tap2->setNumberOfTouchesRequired(2);
        // The colon keeps the digits of name and state apart: "tap2:3".
        tap2->addTarget(record("tap2:"));
        // Limits the pan to one finger, so that two-finger input is left to tap2.
        pan->setMaximumNumberOfTouches(1);
        pan->addTarget(record("pan"));
        view->addGestureRecognizer(tap);
        view->addGestureRecognizer(tap2);
        view->addGestureRecognizer(pan);
        window->makeKeyAndVisible();
        host = dynamic_cast<QtWindowHost*>(window->host());
        ASSERT_NE(host, nullptr);
        // The window system shows the window in its own time. Waiting for a first paint means the
        // tests start with a host that is really on screen.
        ASSERT_TRUE(spin([&] { return host->isExposed() && host->paintCount() > 0; }));
    }
    void TearDown() override
    {
        view->resignFirstResponder();
        window.reset();
    }

    void mouse(QEvent::Type type, Qt::MouseButton button, QPointF pos)
    {
        // Qt passes both the button that changed and the buttons held afterwards. On a release the
        // second is empty.
        QMouseEvent e(type, pos, host->mapToGlobal(pos), button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(host, &e);
    }
    // Sends a press only, with no release. The text is given apart from the key and modifiers, so
    // a test can make them disagree.
    void key(int k, Qt::KeyboardModifiers m, const QString& text)
    {
        QKeyEvent e(QEvent::KeyPress, k, m, text);
        QCoreApplication::sendEvent(host, &e);
    }

    WindowPtr window;
    std::shared_ptr<KeyView> view;
    QtWindowHost* host = nullptr;
    std::shared_ptr<TapGestureRecognizer> tap = TapGestureRecognizer::create();
    std::shared_ptr<TapGestureRecognizer> tap2 = TapGestureRecognizer::create();
    std::shared_ptr<PanGestureRecognizer> pan = PanGestureRecognizer::create();
    std::vector<std::string> events;
};

using Strings = std::vector<std::string>;

} // namespace

// A left click has to act as one finger and a right click as two. The pointer does not move
// between press and release, so the pan stays silent.
TEST_F(HostTest, MouseButtonsAreOneFingerAndTwoFingerTaps)
{
    EXPECT_EQ(window->bounds().size, (Size{300, 200}));
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, {50, 60});
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, {50, 60});
    mouse(QEvent::MouseButtonPress, Qt::RightButton, {80, 60});
    mouse(QEvent::MouseButtonRelease, Qt::RightButton, {80, 60});
    EXPECT_EQ(events, (Strings{"tap3", "tap2:3"}));

    // A drag with the left button is a pan.
    events.clear();
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, {50, 60});
    // In a move no button changes, but the left one is held, hence the two different button
    // arguments.
    QMouseEvent move(QEvent::MouseMove, QPointF(50, 90), host->mapToGlobal(QPointF(50, 90)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(host, &move);
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, {50, 90});
    // The pan begins with the move of 30 points and ends with the release. No tap is reported,
    // since the finger has travelled.
    EXPECT_EQ(events, (Strings{"pan1", "pan3"}));
}

TEST_F(HostTest, WheelIsAOneFingerPanThatEndsWhenTheWheelRests)
{
    QPointF pos(100, 100);
    // One notch of an ordinary wheel, without pixel distances or scroll phases. Such a wheel never
    // says that it has stopped, so the end has to be found by waiting.
    QWheelEvent wheel(pos, host->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    Point translation;
    // A second target beside the recorder; it keeps the translation reported last.
    pan->addTarget([&](GestureRecognizer&) { translation = pan->translationInView(nullptr); });
    QCoreApplication::sendEvent(host, &wheel);
    QCoreApplication::sendEvent(host, &wheel);
    // Two notches in a row belong to one pan: the first begins it, the second changes it.
    EXPECT_EQ(events, (Strings{"pan1", "pan2"}));
    EXPECT_DOUBLE_EQ(translation.y, -2 * QtWindowHost::kWheelStep);  // scrolling down drags the content up
    // No further event is sent; the end arrives while the loop runs and the wheel is at rest.
    ASSERT_TRUE(spin([&] { return events.size() == 3; }));
    EXPECT_EQ(events.back(), "pan3");
}

TEST_F(HostTest, TouchScreenTouches)
{
    QPointingDevice device("test touch screen", 1234, QInputDevice::DeviceType::TouchScreen,
                           QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
    // Both fingers share one state per event. The ids 0 and 1 tell them apart and connect the
    // press with the release.
    auto send = [&](QEvent::Type type, QEventPoint::State state, QPointF a, QPointF b) {
        QList<QEventPoint> points{QEventPoint(0, state, a, host->mapToGlobal(a)),
                                  QEventPoint(1, state, b, host->mapToGlobal(b))};
        QTouchEvent e(type, &device, Qt::NoModifier, points);
        QCoreApplication::sendEvent(host, &e);
    };
    send(QEvent::TouchBegin, QEventPoint::State::Pressed, {100, 100}, {140, 100});
    send(QEvent::TouchEnd, QEventPoint::State::Released, {100, 100}, {140, 100});
    // Exactly one two-finger tap, and not a one-finger tap for each finger.
    EXPECT_EQ(events, (Strings{"tap2:3"}));
}

// Qt's Control, Alt and Meta stand for control, alternate and command here. Of seven key presses
// four match a command.
TEST_F(HostTest, KeysReachTheFirstResponderWithLinuxModifiers)
{
    ASSERT_TRUE(view->becomeFirstResponder());
    // The command is registered as a small "a" with shift, so the capital letter in the text must
    // not prevent the match.
    key(Qt::Key_A, Qt::ShiftModifier, "A");
    key(Qt::Key_Exclam, Qt::ShiftModifier, "!");  // shift+1 names the 1 key
    key(Qt::Key_Escape, Qt::NoModifier, "\x1b");
    key(Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier, "q");
    key(Qt::Key_A, Qt::NoModifier, "a");                            // no command without shift
    // An additional modifier rules a command out just as a missing one does.
    key(Qt::Key_A, Qt::ShiftModifier | Qt::MetaModifier, "A");      // nor with shift and command
    key(Qt::Key_A, Qt::NoModifier, "A");                            // caps lock: flags differ
    EXPECT_EQ(view->keys, (Strings{"a", "1", KeyInputEscape, "q"}));
}

TEST_F(HostTest, PaintsOnlyWhenSomethingChanged)
{
    // Lets any repaints left over from the setup finish, so that the count taken next is stable.
    spin([] { return false; }, 100);
    int before = host->paintCount();
    spin([] { return false; }, 100);
    EXPECT_EQ(host->paintCount(), before);
    view->setBackgroundColor({1, 0, 0, 1});
    ASSERT_TRUE(spin([&] { return host->paintCount() > before; }));
    // A repaint asked for from another thread arrives too.
    before = host->paintCount();
    // The thread has ended before the wait begins, so the request is already made and this thread
    // only has to carry it out.
    std::thread([&] { view->layer()->setNeedsDisplay(); }).join();
    EXPECT_TRUE(spin([&] { return host->paintCount() > before; }));
}

TEST_F(HostTest, ARepaintRequestPaintsInTheEventItPosts)
{
    spin([] { return false; }, 100);
    // Several requests share one event; delivering the posted events alone
    // (no timers) paints, once.
    int before = host->paintCount();
    std::thread([&] {
        for (int i = 0; i < 3; ++i)
            view->layer()->setNeedsDisplay();
    }).join();
    // Delivers what has been posted to the host and nothing more, so the paint cannot come from a
    // timer or from another round of the loop.
    QCoreApplication::sendPostedEvents(host);
    // Exactly one more, although three requests were made.
    EXPECT_EQ(host->paintCount(), before + 1);
}

TEST_F(HostTest, TheMainQueueRunsOnTheQtLoop)
{
    ui::qt::QtMainQueueDriver driver;
    bool ran = false;
    // The block stores whether it runs on the main thread. On any other thread ran would stay
    // false and the wait below would run out.
    std::thread([&] { dispatch::mainQueue()->async([&] { ran = dispatch::isMainThread(); }); }).join();
    EXPECT_TRUE(spin([&] { return ran; }));
}

namespace {
// Notes the application's state callbacks in the order they arrive, one word for each.
struct LifeCycle : ApplicationDelegate {
    std::vector<std::string> calls;
    void applicationDidBecomeActive(Application&) override { calls.push_back("active"); }
    void applicationWillResignActive(Application&) override { calls.push_back("resign"); }
    void applicationDidEnterBackground(Application&) override { calls.push_back("background"); }
    void applicationWillEnterForeground(Application&) override { calls.push_back("foreground"); }
    void applicationWillTerminate(Application&) override { calls.push_back("terminate"); }
};
} // namespace

// Drives a real window through minimising and restoring and checks that the application's state
// follows.
TEST(HostLifeCycle, FollowsTheWindowsState)
{
    qtTestApp();
    ui::qt::installWindowHosts(QtWindowHost::Presentation::Windowed);
    auto app = std::make_shared<Application>();
    auto delegate = std::make_shared<LifeCycle>();
    app->setDelegate(delegate);
    // Set before the window is shown, so that its first activation already finds this application
    // and its delegate.
    Application::setSharedApplication(app);
    auto window = Window::create({0, 0, 100, 100});
    window->makeKeyAndVisible();
    auto* host = dynamic_cast<QtWindowHost*>(window->host());
    ASSERT_NE(host, nullptr);
    // State changes come from the window system with a delay. Each one is awaited before the next
    // step, or the callbacks expected below could be skipped.
    ASSERT_TRUE(spin([&] { return app->applicationState() == ApplicationState::Active; }));
    host->showMinimized();
    ASSERT_TRUE(spin([&] { return app->applicationState() == ApplicationState::Background; }));
    host->showNormal();
    // Restoring a window does not by itself promise it the focus, so activation is requested
    // separately.
    host->requestActivate();
    ASSERT_TRUE(spin([&] { return app->applicationState() == ApplicationState::Active; }));
    app->terminate();
    // Minimising gives "resign" and "background", restoring gives "foreground" and "active".
    // terminate adds its own call alone, without leaving the active state first.
    EXPECT_EQ(delegate->calls, (Strings{"active", "resign", "background", "foreground", "active", "terminate"}));
    // The window goes first, while the shared application is still in place.
    window.reset();
    Application::setSharedApplication(nullptr);
}
