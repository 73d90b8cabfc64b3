#pragma once
// 32-bit floats as their shortest decimal: 0.4f is "0.4", never 0.4000000059604645.

#include <string>

namespace sorvenda::base {

// Shortest text that reads back as the same float, JSON style: "0.4", "1.0", "1e-7", "-2.5e20".
// Not finite values give "null".
std::string format_f32(float value);

// The double nearest to the shortest decimal of `value`, so that a JSON writer printing doubles
// in their shortest form prints the float's shortest form.
double f32_for_json(float value);

}  // namespace sorvenda::base
