#pragma once
// Type-safe printf-style formatting with the platform's object conversion.
//
//   format("%@:%u", name, port)   format("<WLData: %p (%zu bytes)>", this, n)
//
// Conversions: %@ (an object's description: strings, plist values, dates,
// anything with a description() member, "(null)" for a null pointer or an
// empty optional), %d %i %u %x %X %o %c with the length modifiers h hh l ll z
// j t q, %f %e %g (and capitals), %s, %p ("0x" and lower-case hex), %%.
// Flags, width and precision work as in printf; '*' is not supported. An
// argument of another kind than its conversion asks for is written as by %@;
// a missing argument writes nothing; extra arguments are ignored.

#include "platform/foundation/Date.h"
#include "platform/foundation/PropertyList.h"

#include <concepts>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace foundation {

// One argument, reduced to what the formatter can print.
struct FormatArg {
    enum class Kind { Signed, Unsigned, Real, Text, Pointer };

    Kind kind = Kind::Text;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    std::string text;
    const void* pointer = nullptr;
    bool isObject = false;                  // text is a description, not a plain string
    std::function<std::string()> describe;  // for a pointer to an object; run only by %@

    static FormatArg signedInt(std::int64_t v) { FormatArg a; a.kind = Kind::Signed; a.i = v; return a; }
    static FormatArg unsignedInt(std::uint64_t v) { FormatArg a; a.kind = Kind::Unsigned; a.u = v; return a; }
    static FormatArg real(double v) { FormatArg a; a.kind = Kind::Real; a.d = v; return a; }
    static FormatArg string(std::string v, bool object = false)
    {
        FormatArg a;
        a.text = std::move(v);
        a.isObject = object;
        return a;
    }
    static FormatArg address(const void* p) { FormatArg a; a.kind = Kind::Pointer; a.pointer = p; return a; }
    static FormatArg null() { return string("(null)", true); }
};

// The text that %@ writes for a property-list value or a date (the platform's
// description: "2001-01-01 00:00:00 +0000" for dates, old-style property-list
// text for arrays and dictionaries).
std::string description(const plist::Value& value);
std::string description(Date date);

template <class T>
concept HasDescription = requires(const T& t) {
    { t.description() } -> std::convertible_to<std::string>;
};

template <class T>
FormatArg makeFormatArg(const T& v)
{
    using D = std::decay_t<T>;
    if constexpr (std::is_array_v<T>)
        return FormatArg::string(std::string(v));
    else if constexpr (std::is_same_v<D, bool>)
        return FormatArg::signedInt(v ? 1 : 0);
    else if constexpr (std::is_same_v<D, char>)
        return FormatArg::signedInt(std::int64_t(v));
    else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>)
        return FormatArg::signedInt(std::int64_t(v));
    else if constexpr (std::is_integral_v<D>)
        return FormatArg::unsignedInt(std::uint64_t(v));
    else if constexpr (std::is_enum_v<D>)
        return makeFormatArg(static_cast<std::underlying_type_t<D>>(v));
    else if constexpr (std::is_floating_point_v<D>)
        return FormatArg::real(double(v));
    else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>)
        return FormatArg::string(std::string(v));
    else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>)
        return v ? FormatArg::string(std::string(v)) : FormatArg::null();
    else if constexpr (std::is_same_v<D, std::nullptr_t>)
        return FormatArg::null();
    else if constexpr (std::is_same_v<D, plist::Value> || std::is_same_v<D, Date>)
        return FormatArg::string(description(v), true);
    else if constexpr (HasDescription<D>)
        return FormatArg::string(std::string(v.description()), true);
    else if constexpr (requires { v.has_value(); *v; })  // std::optional
        return v ? makeFormatArg(*v) : FormatArg::null();
    else if constexpr (requires { v.get(); })  // smart pointers
        return makeFormatArg(v.get());
    else if constexpr (std::is_pointer_v<D>) {
        using P = std::remove_cv_t<std::remove_pointer_t<D>>;
        FormatArg a = FormatArg::address(static_cast<const void*>(v));
        if constexpr (HasDescription<P> || std::is_same_v<P, plist::Value> || std::is_same_v<P, Date>) {
            // Described only when %@ asks, so that %p of `this` inside description() is safe.
            a.describe = [v]() -> std::string {
                return v ? makeFormatArg(*v).text : std::string("(null)");
            };
        }
        return a;
    } else {
        static_assert(sizeof(D) == 0, "no format conversion for this type");
    }
}

std::string formatArgs(std::string_view fmt, const std::vector<FormatArg>& args);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args)
{
    return formatArgs(fmt, std::vector<FormatArg>{makeFormatArg(args)...});
}

} // namespace foundation
