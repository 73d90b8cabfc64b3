/*
 * Two endings for a failed check share one log line: one aborts the process, the other hands false
 * back to the caller.
 */
#include "base/check.h"

#include <cstdlib>

#include "base/log.h"

namespace sorvenda::base {
namespace {

constexpr Logger kLog{"base"};

void log_failed_check(std::string_view reason, std::string_view condition, std::string_view file,
                      int line) noexcept {
    kLog.error("{}（{} が成り立ちません: {}:{}）", reason, condition, file, line);
}

}  // namespace

void check_failed(std::string_view reason, std::string_view condition, std::string_view file,
                  int line) noexcept {
    // Logged first, since nothing after the abort runs.
    log_failed_check(reason, condition, file, line);
    std::abort();
}

bool check_refused(std::string_view reason, std::string_view condition, std::string_view file,
                   int line) noexcept {
    log_failed_check(reason, condition, file, line);
    // Constant, so that the || in the macro takes the value of the failed condition.
    return false;
}

}  // namespace sorvenda::base
