#pragma once
// Which link schemes the desktop has a program for (its handler registry, as
// xdg-open consults it): a scheme counts as handled when an XDG mimeapps.list
// names a default or added application for "x-scheme-handler/<scheme>", or an
// installed .desktop file (or the applications folder's mimeinfo.cache) lists
// that type.
//
// Looked at, in order: $XDG_CONFIG_HOME (~/.config), $XDG_CONFIG_DIRS
// (/etc/xdg), then "applications" below $XDG_DATA_HOME (~/.local/share) and
// $XDG_DATA_DIRS (/usr/local/share:/usr/share). Read afresh on every call.
// Tests install a query of their own instead. Main thread only.

#include <functional>
#include <string>

namespace components {

class URLHandlers {
public:
    static bool hasHandlerForScheme(const std::string& scheme);

    // Replaces the registry (empty: the desktop's again).
    using Query = std::function<bool(const std::string& scheme)>;
    static void setQuery(Query query);

    // The desktop's registry itself, whatever query is installed.
    static bool desktopHasHandlerForScheme(const std::string& scheme);
};

} // namespace components
