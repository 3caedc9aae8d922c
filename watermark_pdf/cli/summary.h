// The command-line tool's report of a finished job.
#pragma once

#include <string>
#include <string_view>

#include "engine.h"

namespace zor::cli {

// A number as the shortest decimal that reads back as the same double, with ".0" after a whole
// number and exponent form below 0.0001 or from 1e16 on: 0.1, 1.0, 1e-05, 1e+16.
std::string shortest_float_text(double v);

// The five lines printed after a successful job, each ending in a line break. `text` is the
// mark as the user typed it (untrimmed), `opacity` the value as parsed (unclamped).
std::string cli_summary(const engine::process_info& info, std::string_view text, double opacity);

// The summary's last line for a copy recorded in a ledger: "  copy:          {16 hex digits}".
std::string copy_line(std::string_view copy_id_hex);

}  // namespace zor::cli
