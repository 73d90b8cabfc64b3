#pragma once
// SORVENDA_CHECK(condition, reason): for a condition the program cannot go on without. When it
// does not hold, the reason goes to the log with the place, and the process aborts.
//
// Not for async-signal-safe code (between fork and exec, the child keeper, signal handlers): the
// log allocates and takes a lock.

#include <string_view>

namespace sorvenda::base {

[[noreturn]] void check_failed(std::string_view reason, std::string_view file, int line) noexcept;

}  // namespace sorvenda::base

#define SORVENDA_CHECK(condition, reason)                                 \
    do {                                                                  \
        if (!(condition)) [[unlikely]]                                    \
            ::sorvenda::base::check_failed((reason), __FILE__, __LINE__); \
    } while (false)
