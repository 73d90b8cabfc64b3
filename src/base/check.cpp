#include "base/check.h"

#include <cstdlib>

#include "base/log.h"

namespace sorvenda::base {

void check_failed(std::string_view reason, std::string_view file, int line) noexcept {
    constexpr Logger kLog{"base"};
    kLog.error("{} ({}:{})", reason, file, line);
    std::abort();
}

}  // namespace sorvenda::base
