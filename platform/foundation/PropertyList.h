#pragma once
// Property-list values and their binary and XML forms.
//
// A Value is immutable shared storage behind value semantics: copies are cheap
// and thread-safe to share; the mutating helpers (set, erase, append) copy the
// storage first when another Value still refers to it. A default Value is an
// empty dictionary. Integers remember whether they were made (or read) as
// unsigned, so values above INT64_MAX survive a round trip.

#include "platform/foundation/Date.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace plist {

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;
using Data = std::vector<std::uint8_t>;
using foundation::Date;

enum class Type { String, Integer, Real, Boolean, Date, Data, Array, Dictionary };

class Value {
public:
    Value();
    Value(std::string s);
    Value(std::string_view s) : Value(std::string(s)) {}
    Value(const char* s) : Value(std::string(s ? s : "")) {}
    template <class I>
        requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
    Value(I i) : Value(std::is_signed_v<I> ? fromSigned(static_cast<std::int64_t>(i))
                                           : fromUnsigned(static_cast<std::uint64_t>(i))) {}
    Value(double d);
    Value(bool b);
    Value(Date d);
    Value(Data bytes);
    Value(Array items);
    Value(Dictionary entries);

    static Value array(std::initializer_list<Value> items) { return Value(Array(items)); }
    static Value dictionary(std::initializer_list<std::pair<const std::string, Value>> entries)
    {
        return Value(Dictionary(entries));
    }
    static Value data(const void* bytes, std::size_t size);

    Type type() const;
    bool isString() const { return type() == Type::String; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isBoolean() const { return type() == Type::Boolean; }
    bool isDate() const { return type() == Type::Date; }
    bool isData() const { return type() == Type::Data; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    // An integer kept as unsigned 64-bit.
    bool isUnsigned() const;

    // Accessors never fail: another type gives the empty or zero value. Numbers
    // convert among themselves as a number object would (a Boolean is 0 or 1, a
    // real is truncated and clamped, an unsigned above INT64_MAX clamps).
    const std::string& asString() const;
    std::int64_t asInt64() const;
    std::uint64_t asUInt64() const;
    double asReal() const;
    bool asBool() const;
    Date asDate() const;
    const Data& asData() const;
    const Array& asArray() const;
    const Dictionary& asDictionary() const;

    // Dictionary lookup; nullptr when absent or when this is no dictionary.
    const Value* find(std::string_view key) const;
    // Array element; nullptr when out of range or when this is no array.
    const Value* at(std::size_t index) const;
    // Elements of an array or dictionary, bytes of data, else 0.
    std::size_t size() const;

    // Changes a dictionary (set, erase) or an array (append); false, and no
    // change, on any other type.
    bool set(std::string key, Value value);
    bool erase(std::string_view key);
    bool append(Value value);

    bool operator==(const Value& other) const;

    struct Storage;

private:
    static Value fromSigned(std::int64_t i);
    static Value fromUnsigned(std::uint64_t u);
    explicit Value(std::shared_ptr<const Storage> s) : storage_(std::move(s)) {}
    Storage& mutableStorage();

    std::shared_ptr<const Storage> storage_;
};

// The value held by a binary or XML property list; nullopt for anything else.
std::optional<Value> read(const void* bytes, std::size_t size);
inline std::optional<Value> read(const Data& bytes) { return read(bytes.data(), bytes.size()); }
// The file at `path` read as above; nullopt when it cannot be read.
std::optional<Value> readFile(const std::string& path);

// Strings and keys are UTF-8: a file holding anything else reads as nullopt.

// The binary ("bplist00") and XML forms; nullopt when the value cannot be
// written (text that is not UTF-8 or holds NUL, a date outside what the format
// library holds).
std::optional<Data> writeBinary(const Value& value);
std::optional<Data> writeXML(const Value& value);
// The XML form written to `path` atomically (see foundation::writeFileAtomically);
// false when the value cannot be written or the write fails.
bool writeFile(const std::string& path, const Value& value);

} // namespace plist
