/*
 * Implements the property-list Value as a shared pointer to a variant. Constructors build the
 * storage, and accessors test for the alternative they want and fall back to an empty or zero
 * value. Mutators check the type first and then go through mutableStorage, which copies storage
 * that is shared, so other Values keep their contents. Equality compares integers by number and
 * treats NaN as equal to itself, at any nesting depth.
 */
#include "platform/foundation/PropertyList.h"

#include <cmath>
#include <limits>
#include <variant>

namespace plist {

namespace {
// The defaulted comparison also compares the flag, so it would tell signed 5 from unsigned 5.
// Value::operator== handles integers itself for that reason.
struct Integer {
    std::uint64_t bits;  // two's complement when signed
    bool isUnsigned;
    bool operator==(const Integer&) const = default;
};
struct DateBox {
    Date date;
    bool operator==(const DateBox&) const = default;
};
} // namespace

// The order of the alternatives must match the table in Value::type, which is indexed by the
// variant's index.
struct Value::Storage {
    std::variant<std::string, Integer, double, bool, DateBox, Data, Array, Dictionary> v;
};

namespace {
template <class T>
std::shared_ptr<const Value::Storage> make(T&& v)
{
    return std::make_shared<const Value::Storage>(Value::Storage{std::forward<T>(v)});
}

// One empty dictionary serves all default Values. The static keeps its own reference, so a Value
// using it sees a count of at least 2 and copies before a change, which leaves the shared one
// empty.
const std::shared_ptr<const Value::Storage>& emptyDictionary()
{
    static const auto s = make(Dictionary{});
    return s;
}

// Gives nullptr when the storage holds another type. `s` must not be null, as it is in a
// moved-from Value, which has to be assigned before it is read.
template <class T>
const T* get(const std::shared_ptr<const Value::Storage>& s)
{
    return std::get_if<T>(&s->v);
}

std::int64_t clampToInt64(double d)
{
    if (std::isnan(d))
        return 0;
    // The constant rounds to 2^63 as a double, one more than INT64_MAX, so >= is needed: 2^63
    // itself must clamp because casting it would be undefined. NaN was dealt with above, as it
    // fails both range tests.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}
} // namespace

Value::Value() : storage_(emptyDictionary()) {}
Value::Value(std::string s) : storage_(make(std::move(s))) {}
Value::Value(double d) : storage_(make(d)) {}
Value::Value(bool b) : storage_(make(b)) {}
Value::Value(Date d) : storage_(make(DateBox{d})) {}
Value::Value(Data bytes) : storage_(make(std::move(bytes))) {}
Value::Value(Array items) : storage_(make(std::move(items))) {}
Value::Value(Dictionary entries) : storage_(make(std::move(entries))) {}

Value Value::fromSigned(std::int64_t i) { return Value(make(Integer{static_cast<std::uint64_t>(i), false})); }
Value Value::fromUnsigned(std::uint64_t u) { return Value(make(Integer{u, true})); }

Value Value::data(const void* bytes, std::size_t size)
{
    auto p = static_cast<const std::uint8_t*>(bytes);
    return Value(Data(p, p + size));
}

Type Value::type() const
{
    static constexpr Type types[] = {Type::String, Type::Integer, Type::Real,  Type::Boolean,
                                     Type::Date,   Type::Data,    Type::Array, Type::Dictionary};
    return types[storage_->v.index()];
}

bool Value::isUnsigned() const
{
    auto i = get<Integer>(storage_);
    return i && i->isUnsigned;
}

const std::string& Value::asString() const
{
    // A static empty string gives the returned reference something lasting to point to when the
    // type is wrong. The other accessors that return references do the same.
    static const std::string none;
    auto s = get<std::string>(storage_);
    return s ? *s : none;
}

std::int64_t Value::asInt64() const
{
    if (auto i = get<Integer>(storage_)) {
        if (i->isUnsigned && i->bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::numeric_limits<std::int64_t>::max();
        return static_cast<std::int64_t>(i->bits);
    }
    if (auto d = get<double>(storage_))
        return clampToInt64(*d);
    if (auto b = get<bool>(storage_))
        return *b ? 1 : 0;
    return 0;
}

std::uint64_t Value::asUInt64() const
{
    if (auto i = get<Integer>(storage_))
        return i->bits;  // a negative signed value wraps, as an unsigned cast would
    if (auto d = get<double>(storage_)) {
        // Negative reals give 0, unlike negative integers: real -1.5 gives 0, while integer -1
        // gives 18446744073709551615. The upper constant below rounds to 2^64, the first value
        // that does not fit.
        if (std::isnan(*d) || *d <= 0)
            return 0;
        if (*d >= 18446744073709551615.0)
            return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(*d);
    }
    if (auto b = get<bool>(storage_))
        return *b ? 1 : 0;
    return 0;
}

double Value::asReal() const
{
    if (auto d = get<double>(storage_))
        return *d;
    // The flag decides how the bits are read: all ones is -1.0 when signed and about 1.8e19 when
    // unsigned. Magnitudes above 2^53 may be rounded.
    if (auto i = get<Integer>(storage_))
        return i->isUnsigned ? static_cast<double>(i->bits) : static_cast<double>(static_cast<std::int64_t>(i->bits));
    if (auto b = get<bool>(storage_))
        return *b ? 1.0 : 0.0;
    return 0.0;
}

bool Value::asBool() const
{
    if (auto b = get<bool>(storage_))
        return *b;
    if (auto i = get<Integer>(storage_))
        return i->bits != 0;
    // NaN differs from zero, so it counts as true.
    if (auto d = get<double>(storage_))
        return *d != 0.0;
    return false;
}

Date Value::asDate() const
{
    auto d = get<DateBox>(storage_);
    return d ? d->date : Date();
}

const Data& Value::asData() const
{
    static const Data none;
    auto d = get<Data>(storage_);
    return d ? *d : none;
}

const Array& Value::asArray() const
{
    static const Array none;
    auto a = get<Array>(storage_);
    return a ? *a : none;
}

const Dictionary& Value::asDictionary() const
{
    static const Dictionary none;
    auto d = get<Dictionary>(storage_);
    return d ? *d : none;
}

// The map's transparent comparison takes the string_view directly, without building a std::string.
// The pointer refers into the storage, so it must not be kept after the entry is erased or the
// storage is released.
const Value* Value::find(std::string_view key) const
{
    auto d = get<Dictionary>(storage_);
    if (!d)
        return nullptr;
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

const Value* Value::at(std::size_t index) const
{
    auto a = get<Array>(storage_);
    return a && index < a->size() ? &(*a)[index] : nullptr;
}

std::size_t Value::size() const
{
    if (auto a = get<Array>(storage_))
        return a->size();
    if (auto d = get<Dictionary>(storage_))
        return d->size();
    if (auto b = get<Data>(storage_))
        return b->size();
    return 0;
}

// Replaces the storage with a private copy unless this Value is the sole owner. The copy is
// shallow: nested Values go on sharing their own storage until they are changed. Callers check the
// type beforehand, since std::get throws on a mismatch.
Value::Storage& Value::mutableStorage()
{
    if (storage_.use_count() != 1)
        storage_ = std::make_shared<const Storage>(*storage_);
    return const_cast<Storage&>(*storage_);
}

// `value` is held by copy, so v.set("k", v) raises the count to 2 and the storage is copied first;
// the dictionary then holds its former self rather than a cycle. An existing key gets the new
// value.
bool Value::set(std::string key, Value value)
{
    if (!isDictionary())
        return false;
    std::get<Dictionary>(mutableStorage().v).insert_or_assign(std::move(key), std::move(value));
    return true;
}

bool Value::erase(std::string_view key)
{
    auto d = get<Dictionary>(storage_);
    if (!d)
        return false;
    // A missing key counts as success and returns before mutableStorage, which avoids a pointless
    // copy.
    if (d->find(key) == d->end())
        return true;
    auto& m = std::get<Dictionary>(mutableStorage().v);
    // The key is looked up again because the storage may just have been copied, and an iterator
    // from the earlier lookup would belong to the old map.
    m.erase(m.find(key));
    return true;
}

bool Value::append(Value value)
{
    if (!isArray())
        return false;
    std::get<Array>(mutableStorage().v).push_back(std::move(value));
    return true;
}

bool Value::operator==(const Value& other) const
{
    if (storage_ == other.storage_)
        return true;
    const auto& a = storage_->v;
    const auto& b = other.storage_->v;
    // Different types are unequal even when the numbers agree, so integer 1, real 1.0 and true all
    // differ.
    if (a.index() != b.index())
        return false;
    if (auto x = std::get_if<Integer>(&a)) {
        auto y = std::get_if<Integer>(&b);
        // Same bits mean the same number unless exactly one side is a negative signed value.
        bool xNegative = !x->isUnsigned && static_cast<std::int64_t>(x->bits) < 0;
        bool yNegative = !y->isUnsigned && static_cast<std::int64_t>(y->bits) < 0;
        // Signed 5 equals unsigned 5, but signed -1 and unsigned 18446744073709551615 share their
        // bits and still differ.
        return x->bits == y->bits && xNegative == yNegative;
    }
    if (auto x = std::get_if<double>(&a)) {
        double y = std::get<double>(b);
        return *x == y || (std::isnan(*x) && std::isnan(y));  // a value equals itself
    }
    if (auto x = std::get_if<DateBox>(&a))
        return x->date == std::get<DateBox>(b).date;
    // Strings, data and containers remain. Containers compare their elements with this same
    // operator, so the integer and NaN rules hold inside them too.
    return a == b;
}

} // namespace plist
