// Reading and writing property lists through libplist.
//
// libplist 2.2 keeps every integer in one unsigned 64-bit field and marks
// values that only fit as unsigned with a private 16-byte length. Its public
// API cannot read or set that mark, so the rare integers above INT64_MAX are
// told apart through their XML text and made by parsing one.

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringRules.h"

#include "platform/foundation/FileSystem.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace plist {

namespace {

// Deeper trees are refused rather than risk the stack on hostile input.
constexpr int kMaxDepth = 256;

struct Node {
    plist_t p;
    explicit Node(plist_t n = nullptr) : p(n) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node()
    {
        if (p)
            plist_free(p);
    }
    plist_t release()
    {
        plist_t n = p;
        p = nullptr;
        return n;
    }
};

// Well-formed UTF-8 without NUL: what both forms can carry back unchanged.
bool isText(std::string_view s) { return s.find('\0') == std::string_view::npos && foundation::isValidUTF8(s); }

constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// True when libplist holds `node` (whose bits exceed INT64_MAX) as unsigned.
bool heldAsUnsigned(plist_t node)
{
    Node copy(plist_copy(node));
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(copy.p, &xml, &length);
    if (!xml)
        return false;
    std::string_view text(xml, length);
    auto open = text.find("<integer>");
    bool negative = open != std::string_view::npos && open + 9 < text.size() && text[open + 9] == '-';
    plist_to_xml_free(xml);
    return !negative;
}

std::optional<Value> fromNode(plist_t node, int depth)
{
    if (!node || depth > kMaxDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        if (u > kInt64Max && heldAsUnsigned(node))
            return Value(u);
        return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_UID: {
        std::uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return Value(u);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        std::uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        std::string text = s ? std::string(s, length) : std::string();
        if (!isText(text))
            return std::nullopt;
        return Value(std::move(text));
    }
    case PLIST_DATE: {
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // For a binary date before the reference date libplist truncates the
        // seconds toward zero but gives the fraction's magnitude: -56.3 s
        // arrives as (-56, 300000). Its XML reader has no fractions.
        double fraction = usec / 1e6;
        if (sec < 0 && usec > 0)
            fraction = -fraction;
        return Value(Date::sinceReferenceDate(sec + fraction));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return bytes ? Value::data(bytes, length) : Value(Data());
    }
    case PLIST_ARRAY: {
        Array items;
        std::uint32_t n = plist_array_get_size(node);
        items.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            auto item = fromNode(plist_array_get_item(node, i), depth + 1);
            if (!item)
                return std::nullopt;
            items.push_back(std::move(*item));
        }
        return Value(std::move(items));
    }
    case PLIST_DICT: {
        Dictionary entries;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = it != nullptr;
        while (ok) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!key)
                break;
            auto v = isText(key) ? fromNode(item, depth + 1) : std::nullopt;
            if (v)
                entries.emplace(key, std::move(*v));
            else
                ok = false;
            std::free(key);
        }
        std::free(it);
        if (!ok)
            return std::nullopt;
        return Value(std::move(entries));
    }
    default:
        return std::nullopt;
    }
}

// libplist 2.2 aborts (a failed assertion) when it hands out a dictionary key
// holding a NUL character, so binary files with any such string are refused
// before it parses them. Layout of the parts read here:
//
//   "bplist00" | objects ... | offset table | trailer (last 32 bytes)
//   trailer:  [0..5] unused  [6] offset size  [7] reference size
//             [8..15] object count  [16..23] top object  [24..31] table offset
//             (big-endian)
//   object:   marker byte, type in the high nibble, length in the low one;
//             length 0xF: the length follows as an integer object
//             (marker 0x1n, 2^n bytes big-endian).
//   0x5_ ASCII string (1 byte per character), 0x6_ UTF-16BE string (2 bytes).
bool binaryStringsFreeOfNUL(const std::uint8_t* p, std::size_t size)
{
    auto be = [&](std::size_t at, std::size_t n) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v = (v << 8) | p[at + i];
        return v;
    };
    if (size < 8 + 32)
        return false;
    const std::size_t trailer = size - 32;
    const std::size_t offsetSize = p[trailer + 6];
    const std::uint64_t count = be(trailer + 8, 8);
    const std::uint64_t table = be(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || table > trailer || count > (trailer - table) / offsetSize)
        return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t at = be(table + i * offsetSize, offsetSize);
        if (at >= trailer)
            return false;
        std::uint8_t marker = p[at];
        std::uint8_t type = marker >> 4;
        if (type != 0x5 && type != 0x6)
            continue;
        std::uint64_t length = marker & 0x0f;
        std::uint64_t start = at + 1;
        if (length == 0x0f) {
            if (start >= trailer || (p[start] >> 4) != 0x1)
                return false;
            std::size_t n = std::size_t(1) << (p[start] & 0x0f);
            if (n > 8 || start + 1 + n > trailer)
                return false;
            length = be(start + 1, n);
            start += 1 + n;
        }
        const std::uint64_t unit = type == 0x5 ? 1 : 2;
        if (length > (trailer - start) / unit)
            return false;
        for (std::uint64_t k = 0; k < length; ++k) {
            bool nul = unit == 1 ? p[start + k] == 0 : (p[start + 2 * k] == 0 && p[start + 2 * k + 1] == 0);
            if (nul)
                return false;
        }
    }
    return true;
}

plist_t unsignedNode(std::uint64_t u)
{
    std::string xml = "<plist version=\"1.0\"><integer>" + std::to_string(u) + "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
    return node;
}

plist_t toNode(const Value& v, int depth)
{
    if (depth > kMaxDepth)
        return nullptr;
    switch (v.type()) {
    case Type::String:
        if (!isText(v.asString()))
            return nullptr;
        return plist_new_string(v.asString().c_str());
    case Type::Integer:
        if (v.isUnsigned() && v.asUInt64() > kInt64Max)
            return unsignedNode(v.asUInt64());
        return plist_new_uint(v.asUInt64());
    case Type::Real:
        return plist_new_real(v.asReal());
    case Type::Boolean:
        return plist_new_bool(v.asBool() ? 1 : 0);
    case Type::Date: {
        double t = v.asDate().timeIntervalSinceReferenceDate();
        double sec = std::floor(t);
        if (!std::isfinite(t) || sec < std::numeric_limits<std::int32_t>::min() ||
            sec > std::numeric_limits<std::int32_t>::max())
            return nullptr;
        auto usec = static_cast<std::int32_t>(std::lround((t - sec) * 1e6));
        if (usec >= 1000000) {
            if (sec >= std::numeric_limits<std::int32_t>::max())
                return nullptr;
            sec += 1;
            usec = 0;
        }
        return plist_new_date(static_cast<std::int32_t>(sec), usec);
    }
    case Type::Data: {
        const Data& d = v.asData();
        return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case Type::Array: {
        Node array(plist_new_array());
        for (const Value& item : v.asArray()) {
            plist_t n = toNode(item, depth + 1);
            if (!n)
                return nullptr;
            plist_array_append_item(array.p, n);
        }
        return array.release();
    }
    case Type::Dictionary: {
        Node dict(plist_new_dict());
        for (const auto& [key, item] : v.asDictionary()) {
            plist_t n = isText(key) ? toNode(item, depth + 1) : nullptr;
            if (!n)
                return nullptr;
            plist_dict_set_item(dict.p, key.c_str(), n);
        }
        return dict.release();
    }
    }
    return nullptr;
}

template <class Writer, class Freer>
std::optional<Data> write(const Value& value, Writer writer, Freer freer)
{
    Node root(toNode(value, 0));
    if (!root.p)
        return std::nullopt;
    char* bytes = nullptr;
    std::uint32_t length = 0;
    writer(root.p, &bytes, &length);
    if (!bytes)
        return std::nullopt;
    Data out(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
    freer(bytes);
    return out;
}

} // namespace

std::optional<Value> read(const void* bytes, std::size_t size)
{
    if (!bytes || size == 0 || size > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    auto p = static_cast<const std::uint8_t*>(bytes);
    if (size >= 8 && std::memcmp(p, "bplist00", 8) == 0 && !binaryStringsFreeOfNUL(p, size))
        return std::nullopt;
    Node root;
    plist_from_memory(static_cast<const char*>(bytes), static_cast<std::uint32_t>(size), &root.p);
    return fromNode(root.p, 0);
}

std::optional<Value> readFile(const std::string& path)
{
    auto bytes = foundation::readFile(path);
    return bytes ? read(*bytes) : std::nullopt;
}

bool writeFile(const std::string& path, const Value& value)
{
    auto bytes = writeXML(value);
    return bytes && foundation::writeFileAtomically(path, *bytes);
}

std::optional<Data> writeBinary(const Value& value) { return write(value, plist_to_bin, plist_to_bin_free); }
std::optional<Data> writeXML(const Value& value) { return write(value, plist_to_xml, plist_to_xml_free); }

} // namespace plist
