/*
 * Expands a printf-style format string over arguments already reduced to FormatArg, and writes
 * property-list values and dates as text. formatArgs walks the format once, picks an argument for
 * each conversion and hands a rebuilt specification to printfOne, so the C library does the
 * padding and precision. When an argument's kind does not suit its conversion, asObject supplies
 * its description instead. Property-list text comes from the recursive describe, which appends to
 * one shared output string and uses depth for both indentation and quoting.
 */
#include "platform/foundation/Format.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace foundation {

namespace {

// Formats one value with snprintf, first into a stack buffer and again into a heap string when the
// result is too long. The type of `value` must match the conversion in `spec`, since snprintf
// cannot check it. An encoding error gives an empty string.
std::string printfOne(const std::string& spec, auto value)
{
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0)
        return {};
    // snprintf returns the length without the terminator, so 127 characters still fit here, while
    // 128 take the second pass with a 129-byte string that is then cut back to 128.
    if (static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), spec.c_str(), value);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string pointerText(const void* p)
{
    return printfOne("0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(p));
}

std::string asObject(const FormatArg& a)
{
    // This comes before the switch because a pointer to a describable object also has kind Pointer
    // and would otherwise print as an address.
    if (a.describe)
        return a.describe();
    switch (a.kind) {
    case FormatArg::Kind::Signed:
        return std::to_string(a.i);
    case FormatArg::Kind::Unsigned:
        return std::to_string(a.u);
    case FormatArg::Kind::Real:
        return printfOne("%g", a.d);
    case FormatArg::Kind::Pointer:
        return pointerText(a.pointer);
    case FormatArg::Kind::Text:
        break;
    }
    return a.text;
}

void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 4, ' '); }

// Old-style property-list text: strings quoted only when they need it.
std::string quoted(const std::string& s)
{
    // An empty string counts as not plain, so it is written as a pair of quotes rather than
    // vanishing from the output.
    bool plain = !s.empty();
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '/' || c == '$' ||
              c == ':' || c == '-'))
            plain = false;
    if (plain)
        return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        // A newline becomes a backslash and the letter n, which keeps a quoted string on one line.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Appends `v` to `out`, calling itself for nested items with depth + 1. A string at depth 0 is
// written bare, so formatting a lone string adds no quotes; inside a container it goes through
// quoted.
void describe(std::string& out, const plist::Value& v, int depth)
{
    switch (v.type()) {
    case plist::Type::String:
        out += depth == 0 ? v.asString() : quoted(v.asString());
        return;
    case plist::Type::Integer:
        // The unsigned branch is needed for values above INT64_MAX, which asInt64 would clamp.
        out += v.isUnsigned() ? std::to_string(v.asUInt64()) : std::to_string(v.asInt64());
        return;
    case plist::Type::Real:
        // Seventeen significant digits are enough to read back the same double, so 0.1 appears as
        // 0.10000000000000001.
        out += printfOne("%.17g", v.asReal());
        return;
    case plist::Type::Boolean:
        out += v.asBool() ? "1" : "0";
        return;
    case plist::Type::Date:
        out += description(v.asDate());
        return;
    case plist::Type::Data: {
        out += '<';
        const auto& d = v.asData();
        for (std::size_t i = 0; i < d.size(); ++i) {
            // A space goes before every fourth byte except the first, so the bytes 1 to 5 give
            // <01020304 05>.
            if (i && i % 4 == 0)
                out += ' ';
            out += printfOne("%02x", static_cast<unsigned>(d[i]));
        }
        out += '>';
        return;
    }
    case plist::Type::Array: {
        out += "(\n";
        const auto& a = v.asArray();
        for (std::size_t i = 0; i < a.size(); ++i) {
            indent(out, depth + 1);
            describe(out, a[i], depth + 1);
            // Commas stand between elements, not after the last, whereas dictionary entries below
            // each end in a semicolon.
            out += i + 1 < a.size() ? ",\n" : "\n";
        }
        indent(out, depth);
        out += ')';
        return;
    }
    case plist::Type::Dictionary:
        out += "{\n";
        for (const auto& [key, item] : v.asDictionary()) {
            indent(out, depth + 1);
            out += quoted(key) + " = ";
            describe(out, item, depth + 1);
            out += ";\n";
        }
        indent(out, depth);
        out += '}';
        return;
    }
}

} // namespace

std::string description(const plist::Value& value)
{
    std::string out;
    describe(out, value, 0);
    return out;
}

std::string description(Date date)
{
    // Rounds down rather than toward zero, so half a second before 1970 gives -1 and prints
    // 1969-12-31 23:59:59.
    double t = std::floor(date.timeIntervalSince1970());
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    // The bound of 6e16 seconds is about 1.9 thousand million years, which still fits the int year
    // in std::tm.
    if (!(t > -6e16 && t < 6e16))
        return "(invalid date)";
    std::time_t seconds = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!gmtime_r(&seconds, &tm))
        return "(invalid date)";
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

// Copies ordinary text and expands conversions from left to right. `next` is the index of the
// argument to use; it moves once per conversion, apart from %% and unknown ones.
std::string formatArgs(std::string_view fmt, const std::vector<FormatArg>& args)
{
    std::string out;
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < fmt.size()) {
        char c = fmt[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        // %[flags][width][.precision][length]conversion
        std::size_t start = i++;
        while (i < fmt.size() && std::string_view("-+ #0'").find(fmt[i]) != std::string_view::npos)
            ++i;
        while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i])))
            ++i;
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i])))
                ++i;
        }
        // Taken before the length modifiers are skipped, because integers are held in 64 bits
        // whatever their first type. Thus %5hu leaves "%5" here and is printed with %5llu.
        std::string flags(fmt.substr(start, i - start));  // "%" with flags, width, precision
        while (i < fmt.size() && std::string_view("hlqzjtL").find(fmt[i]) != std::string_view::npos)
            ++i;
        // The format ended inside a conversion, so its text is kept: "50%" comes out unchanged.
        if (i >= fmt.size()) {
            out.append(fmt.substr(start));
            break;
        }
        char conv = fmt[i++];
        if (conv == '%') {
            out += '%';
            continue;
        }
        if (next >= args.size()) {
            ++next;
            continue;
        }
        const FormatArg& a = args[next++];
        const std::int64_t* si = a.kind == FormatArg::Kind::Signed ? &a.i : nullptr;
        const std::uint64_t* ui = a.kind == FormatArg::Kind::Unsigned ? &a.u : nullptr;
        const double* d = a.kind == FormatArg::Kind::Real ? &a.d : nullptr;
        const std::string* s = a.kind == FormatArg::Kind::Text && !a.isObject ? &a.text : nullptr;
        const void* const* p = a.kind == FormatArg::Kind::Pointer ? &a.pointer : nullptr;
        switch (conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'c': {
            std::string spec = flags + (conv == 'c' ? "" : "ll") + conv;
            if (si && conv == 'c')
                out += printfOne(spec, static_cast<int>(*si));
            else if (ui && conv == 'c')
                out += printfOne(spec, static_cast<int>(*ui));
            else if (si)
                out += printfOne(spec, static_cast<long long>(*si));
            else if (ui)
                out += printfOne(spec, static_cast<unsigned long long>(*ui));
            else if (d)
                out += printfOne(spec, static_cast<long long>(*d));
            else
                out += printfOne(flags + "s", asObject(a).c_str());
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            std::string spec = flags + conv;
            if (d)
                out += printfOne(spec, *d);
            else if (si)
                out += printfOne(spec, static_cast<double>(*si));
            else if (ui)
                out += printfOne(spec, static_cast<double>(*ui));
            else
                out += printfOne(flags + "s", asObject(a).c_str());
            break;
        }
        case 's':
            // Passing the text through %s again makes width and precision apply to it, so %.3s of
            // "abcdef" writes "abc".
            out += printfOne(flags + "s", (s ? *s : asObject(a)).c_str());
            break;
        case 'p':
            if (p)
                out += printfOne(flags + "s", pointerText(*p).c_str());
            else
                out += printfOne(flags + "s", asObject(a).c_str());
            break;
        case '@':
            out += printfOne(flags + "s", asObject(a).c_str());
            break;
        default:
            // Unknown conversion: keep the text as written.
            out.append(fmt.substr(start, i - start));
            // Gives the argument back to the following conversion: "%y %d" with 7 writes "%y 7".
            --next;
        }
    }
    return out;
}

} // namespace foundation
