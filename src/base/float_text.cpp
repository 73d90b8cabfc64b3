/*
 * Prints floats in fmt's shortest round-trip form, then either adapts that text to JSON or reads
 * it back as a double.
 */
#include "base/float_text.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace sorvenda::base {

std::string format_f32(float value) {
    if (!std::isfinite(value))
        return "null";
    std::string text = fmt::format("{}", value);
    const auto e = text.find('e');
    if (e == std::string::npos) {
        // A whole number may come without a point: "1" becomes "1.0".
        if (text.find('.') == std::string::npos)
            text += ".0";
        return text;
    }
    // fmt writes "1e-07"; JSON writers of shortest floats write "1e-7".
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        negative = exponent[0] == '-';
        exponent.erase(0, 1);
    }
    // "07" becomes "7"; the size test keeps at least one digit.
    while (exponent.size() > 1 && exponent[0] == '0')
        exponent.erase(0, 1);
    return mantissa + "e" + (negative ? "-" : "") + exponent;
}

double f32_for_json(float value) {
    // NaN and infinities stay what they are here, where format_f32 writes "null".
    if (!std::isfinite(value))
        return static_cast<double>(value);
    // 0.4f goes through "0.4" to the double 0.4; a plain cast would keep the float's rounding
    // error.
    return std::strtod(fmt::format("{}", value).c_str(), nullptr);
}

}  // namespace sorvenda::base
