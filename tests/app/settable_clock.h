#pragma once
// A clock the test sets, its offset from UTC included; Japan's until the test changes it.

#include <atomic>
#include <cstdint>

#include "ports/system.h"

namespace sorvenda::app::testing {

constexpr std::int32_t kJst = 32'400;

class SettableClock final : public ports::Clock {
  public:
    std::int64_t now() override { return now_s.load(); }
    std::int32_t utc_offset() override { return offset_s.load(); }
    std::atomic<std::int64_t> now_s{0};
    std::atomic<std::int32_t> offset_s{kJst};
};

}  // namespace sorvenda::app::testing
