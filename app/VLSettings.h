#pragma once
// The settings file: the property-list dictionary "Defaults.plist" in the
// documents folder, seeded from the bundle's copy.
//
// There is no settings object and no cache. Every read loads the whole file;
// every change loads it, sets its own keys and writes the whole dictionary
// back atomically (XML form). A missing or damaged file reads as nothing (NO,
// 0, no date, no string) and a change then writes nothing: it is lost. Keys
// that nobody names are carried along by every change. Main thread only.

#include "platform/foundation/Date.h"
#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace VLSettings {

// <documents folder>/Defaults.plist
std::string path();

// At start-up: when no readable file is at path(), writes the bundle's seed
// ("Defaults" of type "plist") there; nothing when the bundle has none.
void seedIfMissing();

// The whole dictionary; nullopt when the file is missing or holds no dictionary.
std::optional<plist::Value> read();

// One key of a fresh read, converted as the callers take it.
bool boolValue(std::string_view key);
std::int64_t integerValue(std::string_view key);
std::optional<foundation::Date> dateValue(std::string_view key);
std::optional<std::string> stringValue(std::string_view key);

// One change: each key set to its value, or removed when the value is absent.
// Gives the dictionary as changed and handed to the write (what "stored"
// means to a caller, whatever the write's result), or nullopt when the file
// held no dictionary and the change was lost.
using Change = std::vector<std::pair<std::string, std::optional<plist::Value>>>;
std::optional<plist::Value> change(const Change& keys);
inline void set(std::string key, std::optional<plist::Value> value) { change({{std::move(key), std::move(value)}}); }

// The device's protocol version: from the bundle's seed only, never from the
// documents copy.
std::optional<std::string> protocolVersion();

} // namespace VLSettings
