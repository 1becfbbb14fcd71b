#pragma once
// Errors as values: a domain, a code and a description. "No error" is an
// empty ErrorPtr.

#include <cstdint>
#include <memory>
#include <string>

namespace foundation {

struct Error {
    std::string domain;
    std::int64_t code = 0;
    std::string description;

    bool operator==(const Error& other) const { return domain == other.domain && code == other.code; }
};

using ErrorPtr = std::shared_ptr<const Error>;

extern const char* const kPOSIXErrorDomain;  // "NSPOSIXErrorDomain"

// An error of `domain`; the description defaults to a text naming domain and code.
ErrorPtr makeError(std::string domain, std::int64_t code, std::string description = {});
// A POSIX-domain error; the description is strerror(code).
ErrorPtr posixError(int code);

} // namespace foundation
