// The command-line tool's report of an identify run.
#pragma once

#include <string>

#include "identify.h"

namespace zor::cli {

// "IDENTIFIED" or "NOT IDENTIFIED", then per copy named its lines (copy, buyer, order, issued,
// source, score), then a line per unproven copy (issuing::unproven_line), each ending in a line
// break.
std::string identification_text(const zor::issuing::identification& result);

}  // namespace zor::cli
