#pragma once
// Reads the application's usage-analytics log ($XDG_DATA_HOME/vell-display/
// analytics.jsonl): one flat JSON object a line, for example
//   {"time":"…","trackingId":"UA-1","type":"event","category":"codec",
//    "action":"H264[0]_1920x1080","label":"x86_64","value":900}

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vell::e2e {

// One hit; every value as its text (numbers as written, strings unquoted).
using Hit = std::map<std::string, std::string>;

// Parses one line; nullopt when it is no flat JSON object.
std::optional<Hit> parseHit(const std::string& line);

class AnalyticsLog {
public:
    explicit AnalyticsLog(std::string path) : path_(std::move(path)) {}
    std::vector<Hit> hits() const;
    // Events of that category, in order.
    std::vector<Hit> events(const std::string& category) const;
    // Waits until some event matches.
    std::optional<Hit> waitForEvent(const std::function<bool(const Hit&)>& match, std::chrono::milliseconds timeout) const;

private:
    std::string path_;
};

} // namespace vell::e2e
