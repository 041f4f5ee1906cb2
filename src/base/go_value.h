// Go's %v of decoded JSON values and of floating-point numbers, as the system's plain-text reports print them.
#pragma once

#include <string>

#include "base/json.h"

namespace ombrix {

// The shortest text that reads back exactly, in exponent form below 1e-4 and from 1e+06 on:
// 2, 0.5, -1, 1.5e+06, 1e-05.
std::string goFloat(double v);
// Objects as map[key:value ...] in ascending key order, arrays as [a b], strings bare, true and false,
// null as <nil>, numbers through goFloat.
std::string goValue(const json::value& v);

}  // namespace ombrix
