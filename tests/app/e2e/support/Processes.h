#pragma once
// What an end-to-end test runs beside itself: the application as its own
// process, an X server (Xvfb) and a private session bus (dbus-daemon), each
// in a fresh temporary folder, on a loopback port and a display number of
// its own, so that tests run in parallel.
//
// Every child is killed when its owner goes (destructor), when the test
// process dies (PR_SET_PDEATHSIG) and when its watchdog deadline passes, so a
// hung application never outlives its test.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vell::e2e {

using namespace std::chrono_literals;

// A fresh folder under $TMPDIR, removed with its contents afterwards.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A loopback port that was free a moment ago.
std::uint16_t freeLoopbackPort();

// One child process: argv[0] is a path; the environment is the test's own
// with `env` laid over it (an empty value removes the variable). Standard
// output and error go to `logPath` when given.
class Subprocess {
public:
    Subprocess() = default;
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // `keepFd`: one descriptor the child inherits (for -displayfd and --print-address).
    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& logPath = {}, int keepFd = -1,
               std::chrono::milliseconds watchdog = std::chrono::minutes(3));
    pid_t pid() const { return pid_; }
    bool running();
    void signal(int sig);
    // The wait status once the child has ended within the timeout.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // SIGTERM, a grace period, then SIGKILL; reaps the child.
    void stop(std::chrono::milliseconds grace = 3s);
    // True when the watchdog had to kill the child.
    bool killedByWatchdog() const { return watchdogFired_; }

private:
    void reap(int status);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::thread watchdog_;
    std::mutex mutex_;
    std::condition_variable cancel_;
    bool ended_ = false;
    bool watchdogFired_ = false;
};

// An Xvfb server on a display number it picks itself (-displayfd).
class XServer {
public:
    XServer(int width = 1920, int height = 1080);
    bool ok() const { return display_ >= 0; }
    // ":N"
    std::string display() const { return ":" + std::to_string(display_); }

private:
    TempFolder folder_;
    Subprocess process_;
    int display_ = -1;
};

// A private session bus.
class SessionBus {
public:
    SessionBus();
    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

private:
    Subprocess process_;
    std::string address_;
};

// The application under test: build/app/vell-display with its port, its data
// folder and its Qt platform given.
class AppProcess {
public:
    struct Options {
        std::string platform = "offscreen";  // or "xcb" with `display`
        std::string display;
        std::string sessionBus;             // empty: no session bus at all
        int windowWidth = 1024, windowHeight = 768;
        std::vector<std::string> extraArgs;
    };

    explicit AppProcess(Options options);
    ~AppProcess();

    static std::string executable();
    static bool available();

    std::uint16_t port() const { return port_; }
    const std::string& dataHome() const { return dataHome_; }
    std::string documentsFolder() const { return dataHome_ + "/vell-display/Documents"; }
    std::string settingsPath() const { return documentsFolder() + "/Defaults.plist"; }
    std::string analyticsPath() const { return dataHome_ + "/vell-display/analytics.jsonl"; }

    bool running() { return process_.running(); }
    void signal(int sig) { process_.signal(sig); }
    std::optional<int> waitExit(std::chrono::milliseconds timeout) { return process_.waitExit(timeout); }
    pid_t pid() const { return process_.pid(); }
    // What the application wrote on standard output and error.
    std::string log() const;

private:
    TempFolder folder_;
    std::string dataHome_;
    std::string logPath_;
    std::uint16_t port_ = 0;
    Subprocess process_;
};

// Describes a wait status ("exit 0", "signal 11").
std::string describeStatus(int status);

} // namespace vell::e2e
