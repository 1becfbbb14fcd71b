/*
 * Reads the system clock in whole microseconds and converts it to a Date.
 */
#include "platform/foundation/Date.h"

#include <chrono>

namespace foundation {

Date Date::now()
{
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return since1970(static_cast<double>(us) / 1e6);
}

} // namespace foundation
