/*
 * Builds each hit as the text of one JSON object and appends it as a line to a local file. A
 * Tracker starts the object with head(), adds its own members and the closing brace, and hands the
 * string to its owner's record(), which opens, appends to and closes the file on every call. One
 * mutex guards the tracker map, the default tracker, the folder name and the writing. Once
 * switched on, a terminate handler sends the exception in flight down the same path through the
 * default tracker, then passes control to the handler that was installed before it.
 */
#include "platform/components/Analytics.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace components {
namespace {

std::string nowText()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The object is left open: callers append members that each begin with a comma, then the closing
// brace. type is inserted without escaping, so it must be a plain word such as "event".
std::string head(const Tracker& t, const char* type)
{
    std::string s = "{\"time\":" + jsonQuote(nowText()) + ",\"trackingId\":" + jsonQuote(t.trackingId())
                    + ",\"type\":\"" + type + "\"";
    if (!t.screenName().empty()) s += ",\"screen\":" + jsonQuote(t.screenName());
    return s;
}

std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void onTerminate()
{
    static bool inside = false;  // a throw from the recording must not loop
    if (!inside) {
        inside = true;
        Analytics& a = Analytics::shared();
        if (auto tracker = a.defaultTracker(); tracker && a.trackUncaughtExceptions()) {
            // The pointer is null when terminate was called with no exception being handled, and
            // then nothing is recorded. Rethrowing is how the handler learns the type: only a
            // std::exception has a what() to report, anything else keeps the default text.
            if (std::exception_ptr e = std::current_exception()) {
                std::string what = "unknown exception";
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& ex) {
                    what = ex.what();
                } catch (...) {
                }
                try { tracker->sendException(what, true); } catch (...) {}
            }
        }
    }
    if (previousTerminate) previousTerminate();
    std::abort();
}

} // namespace

std::string jsonQuote(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

void Tracker::setScreenName(std::string name) { screenName_ = std::move(name); }

void Tracker::sendScreenView() { owner_.record(head(*this, "screenview") + "}"); }

void Tracker::sendEvent(const std::string& category, const std::string& action,
                        std::optional<std::string> label, std::optional<std::int64_t> value)
{
    std::string s = head(*this, "event") + ",\"category\":" + jsonQuote(category) + ",\"action\":" + jsonQuote(action);
    if (label) s += ",\"label\":" + jsonQuote(*label);
    if (value) s += ",\"value\":" + std::to_string(*value);
    owner_.record(s + "}");
}

void Tracker::sendException(const std::string& description, bool fatal)
{
    owner_.record(head(*this, "exception") + ",\"description\":" + jsonQuote(description)
                  + ",\"fatal\":" + (fatal ? "true" : "false") + "}");
}

Analytics& Analytics::shared()
{
    static Analytics* instance = new Analytics;  // never destroyed: the terminate handler may run late
    return *instance;
}

std::shared_ptr<Tracker> Analytics::trackerWithTrackingId(const std::string& trackingId)
{
    std::lock_guard lock(mutex_);
    // Indexing inserts a null pointer for a new identifier, so a null slot means first use; later
    // calls return the same tracker, screen name included.
    auto& slot = trackers_[trackingId];
    if (!slot) slot = std::shared_ptr<Tracker>(new Tracker(*this, trackingId));
    if (!default_) default_ = slot;
    return slot;
}

std::shared_ptr<Tracker> Analytics::defaultTracker() const
{
    std::lock_guard lock(mutex_);
    return default_;
}

void Analytics::setTrackUncaughtExceptions(bool on)
{
    trackExceptions_ = on;
    // Installing once keeps previousTerminate from being overwritten with onTerminate itself,
    // which would then call itself. Switching off leaves the handler in place; it checks the flag
    // when it runs.
    static bool installed = false;
    if (on && !installed) {
        installed = true;
        previousTerminate = std::set_terminate(onTerminate);
    }
}

void Analytics::setDataFolder(std::string folder)
{
    std::lock_guard lock(mutex_);
    dataFolder_ = std::move(folder);
}

std::string Analytics::dataFolder() const
{
    std::lock_guard lock(mutex_);
    if (!dataFolder_.empty()) return dataFolder_;
    // A relative or empty XDG_DATA_HOME is passed over in favour of HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::string(xdg) + "/vell-display";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/vell-display";
}

std::string Analytics::logPath() const { return dataFolder() + "/analytics.jsonl"; }

void Analytics::record(const std::string& jsonObject)
{
    // dataFolder() takes mutex_ itself and the mutex is not recursive, so this call has to come
    // before the lock below.
    const std::string folder = dataFolder();
    const std::string line = jsonObject + "\n";
    std::lock_guard lock(mutex_);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // One write(2) per line with O_APPEND: lines never interleave.
    int fd = ::open((folder + "/analytics.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;  // analytics never disturbs the application
    const char* p = line.data();
    std::size_t left = line.size();
    // A short write moves p and left on and the loop sends the remainder; EINTR retries with both
    // unchanged.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= std::size_t(n);
    }
    ::close(fd);
}

} // namespace components
