// The JSON text of a 32-bit float: the shortest decimal that reads back to the same value, plain
// from 1e-6 up to below 1e13 (a whole number keeps ".0": 10.0), otherwise with an exponent and no
// "+" (1e20, 1.5e-7); a value that is not finite is null.
#pragma once

#include <string>

namespace toolkit::core {

std::string f32_json(float value);

}  // namespace toolkit::core
