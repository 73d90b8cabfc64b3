#pragma once
// Rules the code relies on and that no caller may break: when one does not hold, going on would
// corrupt state or crash later without a word, so the reason is logged and the program aborts, in
// every build.
//
//     SORVENDA_CHECK(next_ == nullptr, "...");

#include <cstdlib>
#include <source_location>
#include <string_view>

#include "base/log.h"

namespace sorvenda::base {

[[noreturn]] inline void check_failed(std::string_view reason,
                                      std::source_location where) noexcept {
    constexpr Logger log{"base"};
    log.error("内部の決まりが破られました: {}（{}:{}）", reason, where.file_name(), where.line());
    std::abort();
}

}  // namespace sorvenda::base

// `reason` is a string literal saying which rule broke.
#define SORVENDA_CHECK(condition, reason)                                              \
    do {                                                                               \
        if (!(condition)) [[unlikely]]                                                 \
            ::sorvenda::base::check_failed((reason), std::source_location::current()); \
    } while (false)
