// How a page's content leaves the graphics-state stack, read from content written by MuPDF's
// content-stream writer (the output of its content filter), which puts every operator on a line
// of its own and writes strings with escapes or in hex, never with a raw line break.
//
// With these figures the stamp can be drawn from the page's initial graphics state: the content
// is wrapped in (1 - lowest) saves, and (1 - lowest + depth) restores follow it, after an ET when
// it ends inside a text object. Pure and allocation-free, so MuPDF callbacks may use it.
#pragma once

#include <string_view>

namespace zor::engine {

struct save_balance {
    int lowest = 0;        // lowest save depth reached, below zero when Q outnumbers q
    int depth = 0;         // save depth at the end
    bool in_text = false;  // the content ends between BT and ET
};

save_balance balance_of_written_content(std::string_view content) noexcept;

}  // namespace zor::engine
