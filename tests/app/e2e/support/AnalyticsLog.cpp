/*
 * Reads the application's usage log, one JSON object to a line, while the application is still
 * writing it. Every query goes through hits(), which reads the whole file anew and turns each line
 * into a flat map of strings; events() and waitForEvent() then pick from that list. Nothing is
 * kept between calls but the path, so each call sees the file as it stands.
 */
#include "tests/app/e2e/support/AnalyticsLog.h"

#include <fstream>
#include <thread>

namespace vell::e2e {

namespace {

void skipBlanks(const std::string& s, std::size_t& i)
{
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r'))
        ++i;
}

// On success i stands just past the closing quote. On nullopt it may stand anywhere, and
// parseHit() gives the line up.
std::optional<std::string> readString(const std::string& s, std::size_t& i)
{
    if (i >= s.size() || s[i] != '"')
        return std::nullopt;
    std::string out;
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size())
            return std::nullopt;
        switch (s[i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
            // i is at the 'u', so the four digits end at i + 4. A line cut off among them counts
            // as unfinished.
            if (i + 4 >= s.size())
                return std::nullopt;
            unsigned code = std::stoul(s.substr(i + 1, 4), nullptr, 16);
            i += 4;
            // Basic plane only, as UTF-8 (the log escapes only control characters).
            if (code < 0x80) {
                out += char(code);
            } else if (code < 0x800) {
                // 00e9 gives the bytes c3 a9: the top bits 3 go into the first, the low six bits
                // 29 into the second.
                out += char(0xc0 | (code >> 6));
                out += char(0x80 | (code & 0x3f));
            } else {
                out += char(0xe0 | (code >> 12));
                out += char(0x80 | ((code >> 6) & 0x3f));
                out += char(0x80 | (code & 0x3f));
            }
            break;
        }
        default: out += s[i]; break;
        }
    }
    return std::nullopt;
}

} // namespace

// Takes one flat object. Values are kept as text, so 901 and "901" read alike, and of a repeated
// key the last value stays.
std::optional<Hit> parseHit(const std::string& line)
{
    Hit hit;
    std::size_t i = 0;
    skipBlanks(line, i);
    if (i >= line.size() || line[i] != '{')
        return std::nullopt;
    ++i;
    skipBlanks(line, i);
    if (i < line.size() && line[i] == '}')
        return hit;
    for (;;) {
        skipBlanks(line, i);
        auto key = readString(line, i);
        if (!key)
            return std::nullopt;
        skipBlanks(line, i);
        if (i >= line.size() || line[i] != ':')
            return std::nullopt;
        ++i;
        skipBlanks(line, i);
        if (i < line.size() && line[i] == '"') {
            auto value = readString(line, i);
            if (!value)
                return std::nullopt;
            hit[*key] = *value;
        } else {
            std::size_t start = i;
            while (i < line.size() && line[i] != ',' && line[i] != '}')
                ++i;
            std::string value = line.substr(start, i - start);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.pop_back();
            hit[*key] = value;
        }
        skipBlanks(line, i);
        // The line ended without its closing brace, as a half-written one does, so none of its
        // pairs are handed out.
        if (i >= line.size())
            return std::nullopt;
        if (line[i] == '}')
            return hit;
        if (line[i] != ',')
            return std::nullopt;
        ++i;
    }
}

std::vector<Hit> AnalyticsLog::hits() const
{
    std::vector<Hit> out;
    // A file that does not exist yet reads as one without lines, and the result is empty.
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line))
        if (auto hit = parseHit(line))  // a line still being written does not parse yet
            out.push_back(std::move(*hit));
    return out;
}

std::vector<Hit> AnalyticsLog::events(const std::string& category) const
{
    std::vector<Hit> out;
    // A missing key reads as an empty string here, so a hit without a type is passed over.
    for (auto& hit : hits())
        if (hit["type"] == "event" && hit["category"] == category)
            out.push_back(hit);
    return out;
}

std::optional<Hit> AnalyticsLog::waitForEvent(const std::function<bool(const Hit&)>& match,
                                              std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The log is searched from its start, so an event written before the call is found too.
        // The search comes before the look at the clock: even a zero timeout reads the file once.
        for (auto& hit : hits())
            if (hit.count("type") && hit.at("type") == "event" && match(hit))
                return hit;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // another process writes the file
    }
}

} // namespace vell::e2e
