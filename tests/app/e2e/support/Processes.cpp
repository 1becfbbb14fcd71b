/*
 * Starts and ends the processes an end-to-end test needs: an X server, a session bus and the
 * application. Subprocess does the common work of fork, exec, reaping and a watchdog thread, and
 * the other classes supply arguments, environment and files. XServer and SessionBus learn their
 * display or address from a line the child writes to an inherited pipe, which also shows that it
 * is up. The child is reaped only through running(), which waitExit(), signal() and stop() all go
 * through, so its status is stored once in status_.
 */
#include "tests/app/e2e/support/Processes.h"

#include "desktop/Loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vell::e2e {

namespace {

// Reads from fd until a line feed, the end or the deadline.
std::string readLine(int fd, std::chrono::milliseconds timeout)
{
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A timeout discards a partly read line, whereas the end of the stream returns what has
        // arrived so far.
        if (left.count() <= 0)
            return {};
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, int(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        char c;
        ssize_t r = ::read(fd, &c, 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return line;
        if (c == '\n')
            return line;
        line += c;
    }
}

} // namespace

// mkdtemp replaces the X characters in the string's own buffer. If it fails, path_ stays empty and
// the destructor removes nothing.
TempFolder::TempFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vell-e2e-XXXXXX";
    if (::mkdtemp(pattern.data()))
        path_ = pattern;
}

TempFolder::~TempFolder()
{
    // The overload with an error code reports failure without throwing a filesystem error out of
    // the destructor.
    std::error_code ec;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ec);
}

std::uint16_t freeLoopbackPort() { return vell::loopback::freePort(); }

// Turns a raw wait status into text, for example "exit 3", or "signal 9 (Killed)" for a process
// ended by SIGKILL.
std::string describeStatus(int status)
{
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "status " + std::to_string(status);
}

Subprocess::~Subprocess()
{
    stop();
}

bool Subprocess::start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       const std::string& logPath, int keepFd, std::chrono::milliseconds watchdog)
{
    // Everything the child needs is built before fork: only async-signal-safe calls after it.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // The given entries override the inherited ones, and an empty value removes the variable
    // altogether instead of setting it to nothing.
    for (const auto& [k, v] : env) {
        if (v.empty())
            merged.erase(k);
        else
            merged[k] = v;
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : merged)
        envStrings.push_back(k + "=" + v);
    // These arrays point into the strings of envStrings and argCopy, so both vectors must be
    // complete before the pointers are taken and stay unchanged until the exec.
    std::vector<char*> envp, args;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy)
        args.push_back(s.data());
    args.push_back(nullptr);
    int logFd = -1;
    // Close-on-exec drops this descriptor in the child at exec; the copies that dup2 makes as 1
    // and 2 do not carry the flag and stay open.
    if (!logPath.empty())
        logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) {
        if (logFd >= 0)
            ::close(logFd);
        return false;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal would never come, so the
        // child compares parents and leaves. Linux ties that signal to the thread that forked, so
        // start() belongs on a thread that outlives the child.
        if (::getppid() != parent)
            ::_exit(127);
        ::setpgid(0, 0);
        // The child now leads a process group of its own, which stop() relies on to reach its
        // helpers. Its standard input comes from /dev/null, so it cannot read the test's terminal.
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            ::dup2(devnull, 0);
        if (logFd >= 0) {
            ::dup2(logFd, 1);
            ::dup2(logFd, 2);
        }
        if (keepFd >= 0) {
            // The flag is cleared in the child only. The parent's descriptor keeps it, so other
            // children do not inherit the pipe.
            int flags = ::fcntl(keepFd, F_GETFD);
            ::fcntl(keepFd, F_SETFD, flags & ~FD_CLOEXEC);
        }
        // A signal mask survives exec, so signals blocked in the calling thread would stay blocked
        // in the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    if (logFd >= 0)
        ::close(logFd);
    pid_ = pid;
    ended_ = false;
    // Kills the child if it outlives its time limit. The wait ends early once ended_ is set under
    // mutex_, which reap() and stop() do before joining this thread.
    watchdog_ = std::thread([this, watchdog, pid] {
        std::unique_lock lock(mutex_);
        if (!cancel_.wait_for(lock, watchdog, [&] { return ended_; })) {
            watchdogFired_ = true;
            ::kill(pid, SIGKILL);
        }
    });
    // True means only that the fork worked; a program that cannot be executed shows up later as
    // exit status 127.
    return true;
}

void Subprocess::reap(int status)
{
    status_ = status;
    {
        // The lock is released before the join below, because the watchdog needs the mutex to wake
        // up and finish.
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    cancel_.notify_all();
    if (watchdog_.joinable())
        watchdog_.join();
}

bool Subprocess::running()
{
    // Once the status is stored the process id is no longer ours: the system may give it to
    // another process, so it is not waited for again.
    if (pid_ < 0 || status_)
        return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reap(status);
        return false;
    }
    return true;
}

void Subprocess::signal(int sig)
{
    if (running())
        ::kill(pid_, sig);
}

// A zero timeout makes a single check. The status is kept, so later calls return it at once.
std::optional<int> Subprocess::waitExit(std::chrono::milliseconds timeout)
{
    if (pid_ < 0)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        if (!running())
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);  // polling a child that has no other way to tell
    }
    return status_;
}

void Subprocess::stop(std::chrono::milliseconds grace)
{
    if (pid_ < 0)
        return;
    // Asks with SIGTERM first and turns to SIGKILL only after the grace period; the second wait
    // collects the killed child.
    if (running()) {
        ::kill(pid_, SIGTERM);
        if (!waitExit(grace)) {
            ::kill(pid_, SIGKILL);
            waitExit(10s);
        }
    }
    // Helpers the child started itself (Xvfb has none; dbus-daemon may) go with its group.
    ::kill(-pid_, SIGKILL);
    // The thread is still joinable here only if the child was never reaped. It has to be joined,
    // since destroying a joinable std::thread terminates the program.
    if (watchdog_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        cancel_.notify_all();
        watchdog_.join();
    }
}

XServer::XServer(int width, int height)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    // Xvfb picks a free display by itself with -displayfd and writes the number to that descriptor
    // once it accepts clients. The 24 is the colour depth.
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    bool started = process_.start({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                   "-nolisten", "tcp", "-noreset", "-nocursor"},
                                  {}, folder_ / "xvfb.log", fds[1]);
    ::close(fds[1]);
    // The parent's copy of the write end is closed by now, so if Xvfb dies the read sees the end
    // of the pipe instead of waiting the full 30 s.
    if (started) {
        std::string line = readLine(fds[0], 30s);
        if (!line.empty())
            display_ = std::atoi(line.c_str());
    }
    ::close(fds[0]);
}

SessionBus::SessionBus()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    bool started = process_.start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                   "--print-address=" + std::to_string(fds[1])},
                                  {}, {}, fds[1]);
    ::close(fds[1]);
    // Works as in XServer: the bus prints its address to the pipe, and address_ is empty if none
    // comes in time.
    if (started)
        address_ = readLine(fds[0], 30s);
    ::close(fds[0]);
}

std::string AppProcess::executable()
{
    const char* dir = std::getenv("VELL_BINARY_DIR");
    return std::string(dir && *dir ? dir : ".") + "/app/vell-display";
}

bool AppProcess::available()
{
    return ::access(executable().c_str(), X_OK) == 0;
}

AppProcess::AppProcess(Options options)
{
    // The folders are made before the start because the environment below points the application
    // at them; the runtime folder must be accessible to its owner only, as the XDG rules demand.
    dataHome_ = folder_ / "data";
    std::filesystem::create_directories(dataHome_);
    std::string runtime = folder_ / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    logPath_ = folder_ / "app.log";
    port_ = freeLoopbackPort();

    // Subprocess::start() removes variables whose value is empty. This is how WAYLAND_DISPLAY, and
    // DISPLAY when no display was given, are kept from the application even if the test's own
    // environment has them.
    std::map<std::string, std::string> env{
        {"VELL_PORT", std::to_string(port_)},
        {"XDG_DATA_HOME", dataHome_},
        {"XDG_CONFIG_HOME", folder_ / "config"},
        {"XDG_CACHE_HOME", folder_ / "cache"},
        {"XDG_RUNTIME_DIR", runtime},
        {"HOME", folder_.path()},
        {"QT_QPA_PLATFORM", options.platform},
        {"DISPLAY", options.display},
        // Never the user's own buses: a private one or none.
        {"DBUS_SESSION_BUS_ADDRESS",
         options.sessionBus.empty() ? "unix:path=" + (folder_ / "no-session-bus") : options.sessionBus},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder_ / "no-system-bus")},
        {"WAYLAND_DISPLAY", ""},
        {"QT_ACCESSIBILITY", "0"},
        {"NO_AT_BRIDGE", "1"},
    };
    std::vector<std::string> argv{executable(), "--window",
                                  std::to_string(options.windowWidth) + "x" + std::to_string(options.windowHeight)};
    argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());
    process_.start(argv, env, logPath_);
}

AppProcess::~AppProcess()
{
    // Stopping here, before any member is destroyed, ends the application while its folder still
    // exists.
    process_.stop();
}

// Reads the file anew on each call, so it also works while the application is running; a file that
// cannot be opened gives an empty string.
std::string AppProcess::log() const
{
    std::ifstream in(logPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace vell::e2e
