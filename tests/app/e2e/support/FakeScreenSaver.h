#pragma once
// The session's screen saver on a private bus, as the test owns it: it holds
// the name org.freedesktop.ScreenSaver, answers Inhibit and UnInhibit (and
// remembers them), and emits ActiveChanged when the test locks or unlocks
// the session. Runs its bus connection on a thread of its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct DBusConnection;
struct DBusMessage;

namespace vell::e2e {

class FakeScreenSaver {
public:
    explicit FakeScreenSaver(const std::string& busAddress);
    ~FakeScreenSaver();
    FakeScreenSaver(const FakeScreenSaver&) = delete;
    FakeScreenSaver& operator=(const FakeScreenSaver&) = delete;

    // The name is owned.
    bool ok() const { return ok_; }

    void setActive(bool active);

    // Calls received so far, in order: "Inhibit" or "UnInhibit".
    std::vector<std::string> calls() const;
    // Inhibits less the releases seen so far.
    int inhibitCount() const;
    // Waits until `pred(calls())` holds.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& pred,
                 std::chrono::milliseconds timeout) const;

private:
    void run();
    void handle(DBusMessage* message);

    DBusConnection* connection_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<bool> pendingSignals_;
    std::vector<std::string> calls_;
    unsigned nextCookie_ = 1;
};

} // namespace vell::e2e
