#pragma once
// Usage analytics: trackers, screen views, events and uncaught exceptions,
// recorded as JSON lines in a local file; nothing leaves the machine.
//
// One line per hit, appended to <data folder>/analytics.jsonl, for example
//   {"time":"2026-12-19T04:00:00Z","trackingId":"UA-1","type":"event",
//    "screen":"VLView","category":"device","action":"Start","label":"x","value":1000}
// "type" is "screenview", "event" or "exception"; "screen" is the tracker's
// screen name when one is set; "label" and "value" appear when given.
//
// The shared instance and its trackers are used on the main thread; each line
// is written whole under a lock, so the terminate handler may write from any
// thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace components {

class Analytics;

class Tracker {
public:
    const std::string& trackingId() const { return trackingId_; }

    // Later hits carry this screen name.
    void setScreenName(std::string name);
    const std::string& screenName() const { return screenName_; }

    void sendScreenView();
    void sendEvent(const std::string& category, const std::string& action,
                   std::optional<std::string> label, std::optional<std::int64_t> value);
    void sendException(const std::string& description, bool fatal);

private:
    friend class Analytics;
    Tracker(Analytics& owner, std::string trackingId) : owner_(owner), trackingId_(std::move(trackingId)) {}
    Analytics& owner_;
    std::string trackingId_;
    std::string screenName_;
};

class Analytics {
public:
    static Analytics& shared();

    // The tracker of this identifier, made on first use; the first one made
    // becomes the default tracker, which reports uncaught exceptions.
    std::shared_ptr<Tracker> trackerWithTrackingId(const std::string& trackingId);
    std::shared_ptr<Tracker> defaultTracker() const;

    // When on, an exception that escapes to std::terminate is recorded as a
    // fatal "exception" hit of the default tracker before the program ends.
    void setTrackUncaughtExceptions(bool on);
    bool trackUncaughtExceptions() const { return trackExceptions_; }

    // Default: $XDG_DATA_HOME/vell-display (~/.local/share/vell-display).
    // The folder is made on the first write.
    void setDataFolder(std::string folder);
    std::string dataFolder() const;
    std::string logPath() const;

    // Appends one JSON object (without the line feed).
    void record(const std::string& jsonObject);

private:
    Analytics() = default;
    mutable std::mutex mutex_;
    std::string dataFolder_;
    std::unordered_map<std::string, std::shared_ptr<Tracker>> trackers_;
    std::shared_ptr<Tracker> default_;
    bool trackExceptions_ = false;
};

// JSON string literal, quotes included.
std::string jsonQuote(const std::string& text);

} // namespace components
