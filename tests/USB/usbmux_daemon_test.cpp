// Against Debian's usbmuxd, when it is installed and the test runs as root.
// The daemon always uses /var/run/usbmuxd, so this test runs alone (SERIAL).

#include "USB/WLChannel.h"
#include "USB/WLUSBHub.h"

#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using foundation::ErrorPtr;

namespace {

constexpr const char* kSocketPath = "/var/run/usbmuxd";
constexpr const char* kPidPath = "/var/run/usbmuxd.pid";

// Returns the first of the usual install paths that may be executed, or an empty string when there
// is none, which makes the test skip.
std::string findDaemon()
{
    for (const char* path : {"/usr/sbin/usbmuxd", "/usr/bin/usbmuxd", "/sbin/usbmuxd"}) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    return {};
}

// Uses `lstat` so that a symbolic link counts as present even when its target is missing; such a
// link was there before and must not be removed.
bool exists(const char* path)
{
    struct stat st{};
    return ::lstat(path, &st) == 0;
}

// Tries a real connection, because a socket file alone proves nothing: one left by a daemon that
// has gone still exists but refuses connections.
bool daemonAnswers()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kSocketPath, sizeof address.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Starts `usbmuxd -f -n` and stops it again, whatever happens in between. The
// daemon also dies with the test process, so a killed test leaves none behind.
class DaemonProcess {
public:
    bool start(const std::string& binary)
    {
        // Recorded before the fork, so the destructor removes only files that were not there
        // before the daemon started.
        hadSocket_ = exists(kSocketPath);
        hadPid_ = exists(kPidPath);
        const pid_t parent = ::getpid();
        // Everything the child needs is ready before fork: it only makes
        // async-signal-safe calls.
        std::string path = binary, foreground = "-f", noHotplug = "-n";
        // `argv` points into the three strings above, which must therefore live until `execve`.
        // The child has its own copy of them after the fork.
        char* argv[] = {path.data(), foreground.data(), noHotplug.data(), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The parent may have died before `prctl` took effect, and then no signal would come.
            // A changed parent id reveals that.
            if (::getppid() != parent)
                ::_exit(127);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execve(argv[0], argv, environ);
            ::_exit(127);
        }
        if (pid_ < 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (daemonAnswers())
                return true;
            int status = 0;
            // The child has exited, for example with 127 when `execve` failed. It is reaped here,
            // so the id is cleared: the system may give it to another process, which the
            // destructor must not signal.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(20ms);  // polling the daemon's start-up, with a deadline
        }
        // At the deadline the child is still running and `pid_` stays set, so the destructor stops
        // it.
        return false;
    }

    ~DaemonProcess()
    {
        // Also guards `kill`: an id of -1 would signal every process the caller may signal, and 0
        // the whole process group.
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        int status = 0;
        // `waitpid` returns 0 while the child still runs. After five seconds it is killed, and a
        // blocking wait then reaps it.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        // The daemon leaves its socket and pid file behind.
        if (!hadSocket_)
            ::unlink(kSocketPath);
        if (!hadPid_)
            ::unlink(kPidPath);
    }

private:
    pid_t pid_ = -1;
    bool hadSocket_ = false, hadPid_ = false;
};

// Counts ends only; the error of the attempt is taken from the connect callback.
class Ends final : public WLChannelDelegate, public WLChannelDelegateDidEnd {
public:
    int ends = 0;
    void ioFrameChannelDidReceiveFrameOfType(const WLChannelPtr&, std::uint32_t, std::uint32_t,
                                             const std::shared_ptr<WLData>&) override {}
    void ioFrameChannelDidEndWithError(const WLChannelPtr&, const ErrorPtr&) override { ++ends; }
};

} // namespace

TEST(RealUsbmuxd, ListenSucceedsAndConnectToAnUnknownDeviceIsRefused)
{
    const std::string binary = findDaemon();
    if (binary.empty())
        GTEST_SKIP() << "usbmuxd is not installed (apt-get install usbmuxd)";
    if (::geteuid() != 0)
        GTEST_SKIP() << "usbmuxd needs root to create " << kSocketPath;

    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
    // Declared before the hub and the channel, so it is destroyed after them and the daemon
    // outlives its clients.
    DaemonProcess daemon;
    if (!daemonAnswers()) {  // else one runs already: use it, leave it running
        ASSERT_TRUE(daemon.start(binary)) << "usbmuxd -f -n did not come up on " << kSocketPath;
    }

    auto hub = WLUSBHub::create();
    bool listening = false;
    ErrorPtr listenError = foundation::makeError("unset", 0);
    hub->listenOnQueue(dispatch::mainQueue(),
                       [&](ErrorPtr e) {
                           listening = true;
                           listenError = e;
                       },
                       nullptr);
    ASSERT_TRUE(dispatch::runMainUntil([&] { return listening; }, 10s)) << "no reply to \"Listen\"";
    // The streamed message is evaluated only when the check fails, so a null `listenError` is not
    // dereferenced on success.
    EXPECT_FALSE(listenError) << listenError->description;

    auto delegate = std::make_shared<Ends>();
    auto channel = WLChannel::channelWithDelegate(delegate);
    bool called = false;
    ErrorPtr error;
    channel->connectToPort(23471, hub, plist::Value(987654), [&](ErrorPtr e) {
        called = true;
        error = e;
    });
    // A refused attempt gives both a callback and an end. Waiting for both keeps either from
    // arriving after the locals they write to are gone.
    ASSERT_TRUE(dispatch::runMainUntil([&] { return called && delegate->ends == 1; }, 10s));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "WLUSBHubError");
    EXPECT_EQ(error->code, 2);
    EXPECT_EQ(error->description, "unknown device");
    EXPECT_FALSE(channel->isConnected());
}
