/*
 * Builds immutable, shared error values; posixError fetches the system's text for a code and
 * passes it through makeError.
 */
#include "platform/foundation/Error.h"

#include <cstring>

namespace foundation {

const char* const kPOSIXErrorDomain = "NSPOSIXErrorDomain";

ErrorPtr makeError(std::string domain, std::int64_t code, std::string description)
{
    // Uses `domain` before it is moved below; domain "X" with code 5 ends in "(X error 5.)".
    if (description.empty())
        description = "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)";
    return std::make_shared<const Error>(Error{std::move(domain), code, std::move(description)});
}

ErrorPtr posixError(int code)
{
    char buffer[256];
    // GNU strerror_r: returns either `buffer` or a static string.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return makeError(kPOSIXErrorDomain, code, text ? text : "");
}

} // namespace foundation
