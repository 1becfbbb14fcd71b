// Arbitrary bytes through the property-list reader; whatever it accepts must
// write back and read again to the same value.
//
// libplist itself carries no coverage instrumentation, so raw input seldom gets
// past its header checks. The first byte therefore also picks a mode that
// splices the input into a valid binary or XML file, reaching the deep parts
// of both readers.
#include "platform/foundation/PropertyList.h"

#include <cstdlib>
#include <cstring>

namespace {

const plist::Data& templateFile(bool binary)
{
    static const plist::Value sample = plist::Value::dictionary({
        {"s", plist::Value("text")},
        {"i", plist::Value(-3)},
        {"u", plist::Value(~std::uint64_t(0))},
        {"r", plist::Value(0.5)},
        {"b", plist::Value(true)},
        {"d", plist::Value(plist::Date::sinceReferenceDate(12.5))},
        {"x", plist::Value(plist::Data{1, 2, 3})},
        {"a", plist::Value::array({plist::Value(1), plist::Value::array({plist::Value("n")})})},
    });
    static const plist::Data bin = *plist::writeBinary(sample);
    static const plist::Data xml = *plist::writeXML(sample);
    return binary ? bin : xml;
}

// Equality, except that dates may differ by a few microseconds: libplist
// truncates when it turns a binary date into seconds and microseconds.
bool alike(const plist::Value& a, const plist::Value& b)
{
    if (a.isDate() && b.isDate()) {
        double d = a.asDate().timeIntervalSinceDate(b.asDate());
        return d < 3e-6 && d > -3e-6;
    }
    if (a.isArray() && b.isArray()) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!alike(*a.at(i), *b.at(i)))
                return false;
        return true;
    }
    if (a.isDictionary() && b.isDictionary()) {
        if (a.size() != b.size())
            return false;
        for (const auto& [key, item] : a.asDictionary()) {
            const plist::Value* other = b.find(key);
            if (!other || !alike(item, *other))
                return false;
        }
        return true;
    }
    return a == b;
}

void check(const std::uint8_t* data, std::size_t size)
{
    auto value = plist::read(data, size);
    if (!value)
        return;
    if (auto bytes = plist::writeBinary(*value)) {
        auto again = plist::read(*bytes);
        if (!again || !alike(*again, *value))
            std::abort();
    }
    (void)plist::writeXML(*value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) {
        check(data, size);
        return 0;
    }
    switch (data[0] % 3) {
    case 0:
        check(data + 1, size - 1);
        break;
    default: {
        // Overwrite the template at an offset with the rest of the input, then cut it.
        plist::Data file = templateFile(data[0] % 3 == 1);
        std::size_t offset = data[1] * file.size() / 256;
        std::size_t n = std::min(size - 3, file.size() - offset);
        std::memcpy(file.data() + offset, data + 3, n);
        std::size_t keep = file.size() - (data[2] & 0x0f);
        check(file.data(), keep);
    }
    }
    return 0;
}
