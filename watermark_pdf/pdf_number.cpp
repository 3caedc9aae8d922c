/*
 * Formats a double as short fixed-point text.
 */
#include "pdf_number.h"

#include <cmath>

#include <fmt/format.h>

namespace zor::engine {

std::string pdf_number(double v) {
    // Anything that would round to zero returns here, so -0.00001 gives "0" and not "-0".
    if (std::fabs(v) < 0.00005) return "0";
    std::string s = fmt::format("{:.4f}", v);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

}  // namespace zor::engine
