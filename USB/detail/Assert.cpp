/*
 * Prints the failed condition and its place to stderr, then aborts without running destructors.
 */
#include "USB/detail/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace wl::detail {

void assertionFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: Assertion failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace wl::detail
