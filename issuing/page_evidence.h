// Which suspect page is which master page, and which layers speak on it for each named copy: the
// per-page part of identify's evidence, built from the readings identify has scored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"
#include "identify.h"
#include "trace_read.h"

namespace zor::issuing {

// The suspect read against one master record of one book.
struct read_master {
    const engine::trace_reading* reading = nullptr;
    std::string source, source_sha256;  // the book
};

// A named copy with the master reading it was scored on.
struct named_reading {
    std::size_t master = 0;  // index into the read_master list
    engine::symbol_source symbol;
    std::uint64_t copy_id = 0;
    bool scored = false;  // named by its score (not only as the exact file)
};

// A layer speaks for a copy on a page when its readings there weigh at least this much (symbols
// measured) and agree with the copy's symbols on average by at least PAGE_AGREEMENT. Another
// copy's symbols are fair coins against the reading: on a page of ten tiles read clearly their
// mean agreement has a spread of about 0.3, and the page of another copy of a mixed suspect
// shows it speaking once in a few hundred pages; the true copy's pages agree near 1.
inline constexpr double PAGE_MIN_WEIGHT = 3;
inline constexpr double PAGE_AGREEMENT = 0.6;

struct pages_found {
    std::vector<page_evidence> pages;
    bool stamp_removed = false;
};

// The evidence of each suspect page that some master matched, in suspect order. A page matched
// by several masters (one book issued with several marks) takes the master that a named copy was
// scored on, so the page names the book the copies are of; every named copy that a layer speaks
// for on the page is listed, whichever master it was read against.
pages_found pages_evidence(const std::vector<read_master>& masters, const std::vector<named_reading>& named);

}  // namespace zor::issuing
