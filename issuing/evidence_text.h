// identify's per-page evidence in words, for the command line's text form and the MCP answer
// (English, as both are): runs of suspect pages that show the same copies by the same layers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "identify.h"

namespace zor::issuing {

// The layers that spoke for copy `index` of result: its own file-wide layers and those of its
// pages, in the order of identification::layers.
std::vector<std::string> copy_layer_names(const identification& result, std::size_t index);

// Consecutive suspect pages of evidence.pages that show the same book and name the same copies by
// the same layers: indexes first..last into evidence.pages.
struct page_run {
    std::size_t first = 0, last = 0;
};
std::vector<page_run> page_runs(const identification& result);

// One line per run of consecutive suspect pages that name the same copies by the same layers:
// "pages 3-40 (master pages 1-38 of R-intro.pdf): copy 0123456789abcdef (mark)", "page 41 (...):
// no copy". Page numbers are 1-based. Empty when no copy is named (every page would say "no
// copy"; the evidence's pages matched says as much).
std::vector<std::string> page_run_lines(const identification& result);

// "read from pixels: pages 1, 3-13 (pictures of pages)": the matched suspect pages (1-based) that
// are pictures, read by their pixels; empty when no matched page is.
std::string pixel_pages_line(const identification& result);

// "1-4, 7, 9-10" for 1-based numbers in the order given, runs of +1 steps joined.
std::string number_ranges(const std::vector<int>& numbers);

}  // namespace zor::issuing
