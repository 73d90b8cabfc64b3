#pragma once
// SORVENDA_CHECK(condition, reason): for a rule of the program's own bookkeeping. It is an
// expression, true when `condition` holds. When it does not, the reason and the condition go to
// the log with the place; then a test or debug build aborts, so that the broken rule is seen at
// once, and a release build (NDEBUG) answers false, so that its caller refuses the work in hand
// and the program goes on:
//
//     if (!SORVENDA_CHECK(!next_, "…"))
//         return std::unexpected(…);
//
// Not for async-signal-safe code (between fork and exec, the child keeper, signal handlers): the
// log allocates and takes a lock.

#include <string_view>

namespace sorvenda::base {

[[noreturn]] void check_failed(std::string_view reason, std::string_view condition,
                               std::string_view file, int line) noexcept;

// Logs as check_failed does and answers false.
bool check_refused(std::string_view reason, std::string_view condition, std::string_view file,
                   int line) noexcept;

}  // namespace sorvenda::base

#ifdef NDEBUG
#define SORVENDA_CHECK(condition, reason) \
    (static_cast<bool>(condition) ||      \
     ::sorvenda::base::check_refused((reason), #condition, __FILE__, __LINE__))
#else
#define SORVENDA_CHECK(condition, reason) \
    (static_cast<bool>(condition) ||      \
     (::sorvenda::base::check_failed((reason), #condition, __FILE__, __LINE__), false))
#endif
