/*
 * Turns system time into whole seconds since the epoch and a local offset from UTC. The
 * SystemClock methods pass the present moment to the free functions, which do the conversion and
 * its range checks.
 */
#include "platform/clock.h"

#include <limits>

namespace sorvenda::platform {

std::int64_t unix_seconds(std::chrono::system_clock::time_point at) {
    const auto since_epoch = at.time_since_epoch();
    if (since_epoch.count() < 0)
        return 0;
    // Truncation toward zero drops the fraction; the seconds of a 64-bit tick count always fit.
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::int32_t utc_offset_at(std::time_t at) {
    std::tm local{};
    if (localtime_r(&at, &local) == nullptr)
        return 0;
    const long offset = local.tm_gmtoff;
    // The offset is a long, which may be wider than 32 bits, so its range is checked before
    // narrowing.
    if (offset < std::numeric_limits<std::int32_t>::min() ||
        offset > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(offset);
}

std::int64_t SystemClock::now() {
    return unix_seconds(std::chrono::system_clock::now());
}

std::int32_t SystemClock::utc_offset() {
    return utc_offset_at(std::time(nullptr));
}

}  // namespace sorvenda::platform
