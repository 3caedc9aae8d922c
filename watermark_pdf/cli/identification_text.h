// The command-line tool's report of an identify run.
#pragma once

#include <string>

#include "identify.h"

namespace zor::cli {

// "IDENTIFIED" or "NOT IDENTIFIED", then per copy named its lines (copy, buyer, order, issued,
// source, score, layers), "stamp removed" when no page shows the mark, the pages read from pixels
// (issuing::pixel_pages_line) when some were, then a line per unproven
// copy (issuing::unproven_line), then the runs of pages (issuing::page_run_lines), each ending in
// a line break.
std::string identification_text(const zor::issuing::identification& result);

}  // namespace zor::cli
