// Numbers written into PDF content by every part that draws: the stamp, the legal pages' text and
// the trace master's record.
#pragma once

#include <string>

namespace zor::engine {

// A number for PDF content: at most four decimals, no trailing zeros, never locale-dependent.
std::string pdf_number(double v);

}  // namespace zor::engine
