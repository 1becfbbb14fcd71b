/*
 * Finds files in a resource folder and answers key lookups from the property lists there, loading
 * each at first use. The main bundle is created on demand under gMainMutex, while each bundle
 * guards its own cache with mutex_. A text lookup runs from localizedStringForKey through table
 * and pathForResource to readDictionary. Cached entries are not replaced or dropped, so references
 * handed out last as long as the bundle.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/FileSystem.h"

#include <cstdlib>
#include <unistd.h>

namespace foundation {

namespace {

std::mutex gMainMutex;
BundlePtr gMain;
std::string gMainOverride;

std::string executableDirectory()
{
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return ".";
    // readlink writes no terminating zero, so the length has to come from `n`.
    std::string path(buffer, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The trailing "/." makes the lookup fail for a regular file.
bool isDirectory(const std::string& path) { return fileExists(path + "/."); }

std::string findMainBundlePath()
{
    if (const char* env = std::getenv("VELL_BUNDLE_DIR"); env && *env)
        return env;
    const std::string exe = executableDirectory();
    for (const std::string& candidate : {exe + "/resources", exe + "/../share/vell-display/resources"})
        if (isDirectory(candidate))
            return candidate;
    return exe + "/resources";
}

// A resource name stays inside the bundle: no ".." component.
bool climbsOut(std::string_view name)
{
    // Compares whole components: "a/../b" is caught at its second one, while "a..b" passes.
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

const plist::Value& emptyDictionary()
{
    static const plist::Value empty;
    return empty;
}

plist::Value readDictionary(const std::string& path)
{
    auto v = plist::readFile(path);
    return v && v->isDictionary() ? *v : plist::Value();
}

} // namespace

BundlePtr Bundle::create(std::string path)
{
    return BundlePtr(new Bundle(std::move(path)));
}

BundlePtr Bundle::mainBundle()
{
    std::lock_guard lock(gMainMutex);
    if (!gMain)
        gMain = create(gMainOverride.empty() ? findMainBundlePath() : gMainOverride);
    return gMain;
}

void Bundle::setMainBundlePath(std::string path)
{
    std::lock_guard lock(gMainMutex);
    gMainOverride = std::move(path);
    // Holders of the old bundle keep it alive; the next mainBundle() call builds a new one.
    gMain.reset();
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type) const
{
    if (name.empty() || climbsOut(name))
        return std::nullopt;
    std::string path = path_ + "/" + std::string(name);
    if (!type.empty()) {
        path += '.';
        path += type;
    }
    if (!fileExists(path))
        return std::nullopt;
    return path;
}

const plist::Value& Bundle::infoDictionary() const
{
    std::lock_guard lock(mutex_);
    // A failed read is cached as an empty value too, so a file that appears later is not noticed.
    if (!info_)
        info_ = readDictionary(path_ + "/Info.plist");
    return *info_;
}

const plist::Value* Bundle::objectForInfoDictionaryKey(std::string_view key) const
{
    return infoDictionary().find(key);
}

std::string Bundle::infoString(std::string_view key) const
{
    const plist::Value* v = objectForInfoDictionaryKey(key);
    return v ? v->asString() : std::string();
}

const plist::Value& Bundle::table(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    auto it = tables_.find(name);
    if (it == tables_.end()) {
        // pathForResource takes no lock, which is why it can be called with mutex_ held. A missing
        // table is stored as empty and not searched for again.
        auto path = pathForResource(name, "strings");
        it = tables_.emplace(name, path ? readDictionary(*path) : emptyDictionary()).first;
    }
    return it->second;
}

std::string Bundle::localizedStringForKey(std::string_view key, std::string_view value, std::string_view tableName) const
{
    const plist::Value& t = table(tableName.empty() ? std::string("Localizable") : std::string(tableName));
    // An entry that is not a string counts as missing.
    if (const plist::Value* v = t.find(key); v && v->isString())
        return v->asString();
    return std::string(value.empty() ? key : value);
}

std::string localizedString(std::string_view key)
{
    return Bundle::mainBundle()->localizedStringForKey(key);
}

} // namespace foundation
