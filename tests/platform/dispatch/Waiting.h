#pragma once
// Waiting with a deadline in tests: runs the main queue on the test thread
// until `done` holds, checking it every few milliseconds.

#include "platform/dispatch/MainLoop.h"

#include <chrono>
#include <functional>

namespace dispatch::test {

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return runMainUntil(done, timeout);
}

} // namespace dispatch::test
