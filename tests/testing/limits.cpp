#include "testing/limits.h"

#include <cmath>
#include <cstdlib>

namespace sorvenda::testing::limits {

double patience() {
    static const double factor = [] {
        const char* text = std::getenv("SORVENDA_TEST_PATIENCE");
        char* end = nullptr;
        const double value = text != nullptr ? std::strtod(text, &end) : 1;
        // Like the page tests' Number(): the whole text a number, else the default.
        if (text != nullptr && (end == text || *end != '\0'))
            return 1.0;
        return std::isfinite(value) && value > 1 ? value : 1.0;
    }();
    return factor;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds base) {
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(std::ceil(base.count() * patience())));
}

}  // namespace sorvenda::testing::limits
