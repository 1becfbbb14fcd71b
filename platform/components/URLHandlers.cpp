/*
 * Answers whether a link scheme has a handler by turning it into a MIME type and scanning plain
 * text files for it. hasHandlerForScheme asks the installed query when there is one and otherwise
 * calls desktopHasHandlerForScheme, which walks the configuration folders and then the data
 * folders and stops at the first match. Two line parsers do the reading, one for grouped
 * association lists and one for .desktop entries. The installed query is the only state kept
 * between calls, and no lock guards it.
 */
#include "platform/components/URLHandlers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace components {

namespace {

namespace fs = std::filesystem;

// Returned by reference, so setQuery assigns the same object that hasHandlerForScheme reads. Being
// a function-local static, it is built on first use.
URLHandlers::Query& installedQuery()
{
    static URLHandlers::Query query;
    return query;
}

std::string env(const char* name)
{
    // An unset variable and an empty one look the same to callers; a std::string must not be built
    // from a null pointer.
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::vector<std::string> splitPaths(const std::string& list)
{
    std::vector<std::string> out;
    std::stringstream in(list);
    std::string item;
    // "/a::/b:" yields "/a" and "/b". An empty entry would otherwise become a path relative to the
    // working directory.
    while (std::getline(in, item, ':'))
        if (!item.empty())
            out.push_back(item);
    return out;
}

std::string homeRelative(const char* variable, const char* fallback)
{
    std::string v = env(variable);
    if (!v.empty())
        return v;
    // Without HOME the result is empty and callers leave the folder out, rather than searching
    // "/.config".
    std::string home = env("HOME");
    return home.empty() ? "" : home + "/" + fallback;
}

std::string trim(const std::string& s)
{
    // The npos check must come first: for an all-blank string substr would throw. Stripping "\r"
    // lets files with CRLF line ends match too.
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Whether a key file lists `type` with a value that names something, in one of `groups`.
bool keyFileAssociates(const fs::path& file, const std::string& type, const std::vector<std::string>& groups)
{
    // A file that cannot be opened fails the first getline, so it counts as having no association.
    std::ifstream in(file);
    std::string line, group;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // First and last characters differ here, so the line has at least two and size() - 2
        // cannot wrap.
        if (line.front() == '[' && line.back() == ']') {
            group = line.substr(1, line.size() - 2);
            continue;
        }
        bool wanted = false;
        for (const auto& g : groups)
            wanted = wanted || g == group;
        const auto eq = line.find('=');
        if (!wanted || eq == std::string::npos || trim(line.substr(0, eq)) != type)
            continue;
        // "x-scheme-handler/foo=bar.desktop;" leaves "bar.desktop" and matches, while a value of
        // only ";" becomes empty and the scan goes on.
        std::string value = trim(line.substr(eq + 1));
        while (!value.empty() && value.back() == ';')
            value.pop_back();
        if (!value.empty())
            return true;
    }
    return false;
}

// Whether a .desktop file's MimeType list holds `type`.
bool desktopFileHandles(const fs::path& file, const std::string& type)
{
    std::ifstream in(file);
    std::string line;
    bool entry = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (!line.empty() && line.front() == '[') {
            // A later group, such as a desktop action, switches this off again, so its keys are
            // ignored.
            entry = line == "[Desktop Entry]";
            continue;
        }
        if (!entry || line.rfind("MimeType", 0) != 0)
            continue;
        // The prefix test above also lets longer keys such as "MimeTypes" through; comparing the
        // whole trimmed key rejects them.
        const auto eq = line.find('=');
        if (eq == std::string::npos || trim(line.substr(0, eq)) != "MimeType")
            continue;
        std::stringstream types(line.substr(eq + 1));
        std::string t;
        while (std::getline(types, t, ';'))
            if (trim(t) == type)
                return true;
    }
    return false;
}

} // namespace

bool URLHandlers::hasHandlerForScheme(const std::string& scheme)
{
    if (const auto& query = installedQuery())
        return query(scheme);
    return desktopHasHandlerForScheme(scheme);
}

void URLHandlers::setQuery(Query query) { installedQuery() = std::move(query); }

bool URLHandlers::desktopHasHandlerForScheme(const std::string& scheme)
{
    if (scheme.empty())
        return false;
    const std::string type = "x-scheme-handler/" + scheme;
    const std::vector<std::string> listGroups = {"Default Applications", "Added Associations"};

    std::vector<std::string> configDirs;
    if (auto home = homeRelative("XDG_CONFIG_HOME", ".config"); !home.empty())
        configDirs.push_back(home);
    auto sys = splitPaths(env("XDG_CONFIG_DIRS"));
    configDirs.insert(configDirs.end(), sys.begin(), sys.end());
    // The default applies when no usable entry remains, so a value of ":" counts as unset.
    if (sys.empty())
        configDirs.push_back("/etc/xdg");
    for (const auto& dir : configDirs)
        if (keyFileAssociates(fs::path(dir) / "mimeapps.list", type, listGroups))
            return true;

    std::vector<std::string> dataDirs;
    if (auto home = homeRelative("XDG_DATA_HOME", ".local/share"); !home.empty())
        dataDirs.push_back(home);
    auto data = splitPaths(env("XDG_DATA_DIRS"));
    if (data.empty())
        data = {"/usr/local/share", "/usr/share"};
    dataDirs.insert(dataDirs.end(), data.begin(), data.end());
    for (const auto& dir : dataDirs) {
        const fs::path apps = fs::path(dir) / "applications";
        if (keyFileAssociates(apps / "mimeapps.list", type, listGroups) ||
            keyFileAssociates(apps / "mimeinfo.cache", type, {"MIME Cache"}))
            return true;
        // With the error_code forms a missing or unreadable folder ends the scan of that folder
        // instead of throwing, and the next data folder is tried.
        std::error_code ec;
        for (fs::recursive_directory_iterator it(apps, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".desktop" && desktopFileHandles(it->path(), type))
                return true;
    }
    return false;
}

} // namespace components
