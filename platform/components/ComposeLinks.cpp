/*
 * Turns text, recipients and links into one URL string. Both link builders pass the caller's
 * values through percentEncode, so that a value cannot end its own field, and add the separators
 * themselves. percentDecode is the reverse step and is not used by the builders.
 */
#include "platform/components/ComposeLinks.h"

namespace components {

const char* const kServiceTypeTwitter = "com.apple.social.twitter";
const char* const kServiceTypeFacebook = "com.apple.social.facebook";

namespace {

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string percentEncode(std::string_view text, std::string_view keep)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c) || keep.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            // The high half of the byte goes first: 0xC3 gives %C3. Taking the byte as unsigned
            // keeps both indexes within 0 to 15.
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied as it stands. "%41"
        // gives 4 * 16 + 1 = 65, the letter A, and i skips the two digits.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string mailtoLink(const std::vector<std::string>& recipients, std::string_view subject, std::string_view body)
{
    std::string link = "mailto:";
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        if (i)
            link += ',';
        // An address keeps its '@'; anything that could end it (? & , # %) is escaped.
        link += percentEncode(recipients[i], "@!$'()*+;=:");
    }
    std::string crlfBody;
    crlfBody.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Only a bare line feed gains a carriage return; an existing CR LF pair is not doubled.
        // "a\nb" ends up as a%0D%0Ab.
        if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r'))
            crlfBody += '\r';
        crlfBody += body[i];
    }
    // The first field present takes '?', a later one '&', so a body without a subject still starts
    // the query correctly.
    char separator = '?';
    if (!subject.empty()) {
        link += separator + std::string("subject=") + percentEncode(subject);
        separator = '&';
    }
    if (!body.empty())
        link += separator + std::string("body=") + percentEncode(crlfBody);
    return link;
}

std::string shareLink(std::string_view serviceType, std::string_view text, const std::vector<std::string>& urls)
{
    std::string message(text);
    // Starts at 1 because the first link travels in a parameter of its own. With an empty text the
    // first appended link gets no leading space.
    for (std::size_t i = 1; i < urls.size(); ++i)
        message += (message.empty() ? "" : " ") + urls[i];
    const std::string first = urls.empty() ? "" : urls.front();
    if (serviceType == kServiceTypeTwitter) {
        std::string link = "https://twitter.com/intent/tweet?text=" + percentEncode(message);
        if (!first.empty())
            link += "&url=" + percentEncode(first);
        return link;
    }
    if (serviceType == kServiceTypeFacebook)
        return "https://www.facebook.com/sharer/sharer.php?u=" + percentEncode(first) + "&quote=" + percentEncode(message);
    return {};
}

} // namespace components
