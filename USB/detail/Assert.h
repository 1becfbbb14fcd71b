#pragma once
// Broken preconditions of the peer link's own callers are programming errors:
// they stop the program with the condition as the message, in every build type
// (assert() would vanish under NDEBUG).

namespace wl::detail {
[[noreturn]] void assertionFailed(const char* condition, const char* file, int line);
}

#define WL_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::wl::detail::assertionFailed(#condition, __FILE__, __LINE__))
