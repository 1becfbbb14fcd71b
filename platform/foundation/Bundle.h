#pragma once
// The application bundle: a folder of resources with an information
// dictionary ("Info.plist") and string tables ("<table>.strings", each an XML
// or binary property-list dictionary of key to text).
//
// The main bundle's folder is, in this order: the path given to
// setMainBundlePath, $VELL_BUNDLE_DIR, "resources" beside the executable, or
// "../share/vell-display/resources" from the executable's folder (the
// installed tree). A bundle reads each file once and keeps it; it is safe to
// use from any thread.

#include "platform/foundation/PropertyList.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

class Bundle;
using BundlePtr = std::shared_ptr<Bundle>;

class Bundle {
public:
    static BundlePtr create(std::string path);
    static BundlePtr mainBundle();
    // Replaces the main bundle by the folder at `path` (empty: the default search).
    static void setMainBundlePath(std::string path);

    const std::string& bundlePath() const { return path_; }

    // "<folder>/<name>.<type>" when that file exists (`type` may be empty, or
    // already part of `name`); nullopt otherwise.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type) const;

    // Info.plist's dictionary; empty when the file is missing or damaged.
    const plist::Value& infoDictionary() const;
    const plist::Value* objectForInfoDictionaryKey(std::string_view key) const;
    // The value's text when it is a string, else empty.
    std::string infoString(std::string_view key) const;

    // The text for `key` in the string table `table` ("Localizable" when
    // empty). When the table has none: `value` when non-empty, else `key`.
    std::string localizedStringForKey(std::string_view key, std::string_view value = {},
                                      std::string_view table = {}) const;

private:
    explicit Bundle(std::string path) : path_(std::move(path)) {}
    const plist::Value& table(const std::string& name) const;

    const std::string path_;
    mutable std::mutex mutex_;
    mutable std::optional<plist::Value> info_;
    mutable std::map<std::string, plist::Value, std::less<>> tables_;
};

// The main bundle's default table, with an empty default: a missing key reads
// as itself.
std::string localizedString(std::string_view key);

} // namespace foundation
