#pragma once
// The system clock behind the Clock port. Stateless; safe from any thread.

#include <chrono>
#include <cstdint>
#include <ctime>

#include "ports/system.h"

namespace sorvenda::platform {

class SystemClock final : public ports::Clock {
  public:
    std::int64_t now() override;
    std::int32_t utc_offset() override;
};

// Whole seconds since the Unix epoch, fractions dropped; a time before the epoch gives 0.
std::int64_t unix_seconds(std::chrono::system_clock::time_point at);

// The local offset from UTC at `at` in seconds, east positive, daylight saving included
// (`tm_gmtoff` of localtime_r); 0 when the local time cannot be computed.
std::int32_t utc_offset_at(std::time_t at);

}  // namespace sorvenda::platform
