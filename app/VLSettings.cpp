/*
 * Keeps settings in a property-list file that is loaded afresh for each access. The typed getters
 * all go through read(), and change() is a load, edit and write in one go, so two overlapping
 * changes would lose one of them. seedIfMissing() has to run before the first change on a new
 * installation, because change() needs an existing dictionary to start from.
 */
#include "app/VLSettings.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/StringRules.h"

namespace VLSettings {
namespace {

std::optional<plist::Value> readDictionary(const std::string& file)
{
    std::optional<plist::Value> v = plist::readFile(file);
    // Callers can rely on a dictionary and use find, set and erase without testing the type again.
    if (!v || !v->isDictionary()) return std::nullopt;
    return v;
}

void writeDictionary(const plist::Value& dictionary)
{
    // The result is not looked at: a failed write leaves the old file in place.
    if (auto xml = plist::writeXML(dictionary)) foundation::writeFileAtomically(path(), *xml);
}

std::optional<plist::Value> seed()
{
    auto bundle = foundation::Bundle::mainBundle();
    if (!bundle) return std::nullopt;
    auto file = bundle->pathForResource("Defaults", "plist");
    return file ? readDictionary(*file) : std::nullopt;
}

} // namespace

std::string path() { return foundation::documentsDirectory() + "/Defaults.plist"; }

void seedIfMissing()
{
    // An existing readable file is left alone, so the user's settings survive later starts.
    if (foundation::isReadableFile(path())) return;
    if (auto dictionary = seed()) writeDictionary(*dictionary);
}

std::optional<plist::Value> read() { return readDictionary(path()); }

bool boolValue(std::string_view key)
{
    auto d = read();
    // The pointer leads into d, so d has to stay alive until the value has been converted.
    const plist::Value* v = d ? d->find(key) : nullptr;
    if (!v) return false;
    // A flag may be stored as text; the string rules then decide, not the value's own conversion.
    return v->isString() ? foundation::boolValue(v->asString()) : v->asBool();
}

std::int64_t integerValue(std::string_view key)
{
    auto d = read();
    const plist::Value* v = d ? d->find(key) : nullptr;
    if (!v) return 0;
    return v->isString() ? foundation::integerValue(v->asString()) : v->asInt64();
}

std::optional<foundation::Date> dateValue(std::string_view key)
{
    auto d = read();
    const plist::Value* v = d ? d->find(key) : nullptr;
    if (!v || !v->isDate()) return std::nullopt;
    return v->asDate();
}

std::optional<std::string> stringValue(std::string_view key)
{
    auto d = read();
    const plist::Value* v = d ? d->find(key) : nullptr;
    if (!v || !v->isString()) return std::nullopt;
    return v->asString();
}

std::optional<plist::Value> change(const Change& keys)
{
    std::optional<plist::Value> d = read();
    if (!d) return std::nullopt;  // no readable dictionary: the change is lost
    // Entries apply in order, so the last one wins for a repeated key. All of them share the
    // single write below.
    for (const auto& [key, value] : keys) {
        if (value) d->set(key, *value);
        else d->erase(key);
    }
    writeDictionary(*d);
    return d;
}

std::optional<std::string> protocolVersion()
{
    auto s = seed();
    const plist::Value* v = s ? s->find("protocolVersion") : nullptr;
    if (!v || !v->isString()) return std::nullopt;
    return v->asString();
}

} // namespace VLSettings
