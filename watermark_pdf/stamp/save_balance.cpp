/*
 * Makes one pass over the content, line by line, and counts a line only when it is exactly one
 * operator, so a q within a string or name changes nothing.
 */
#include "stamp/save_balance.h"

namespace zor::engine {

save_balance balance_of_written_content(std::string_view content) noexcept {
    save_balance b;
    size_t at = 0;
    while (at < content.size()) {
        size_t end = content.find('\n', at);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(at, end - at);
        at = end + 1;
        if (line == "q") {
            ++b.depth;
        } else if (line == "Q") {
            // Only Q lowers the depth, so the minimum needs checking here alone.
            if (--b.depth < b.lowest) b.lowest = b.depth;
        } else if (line == "BT") {
            b.in_text = true;
        } else if (line == "ET") {
            b.in_text = false;
        } else if (line == "ID") {
            // Inline image data is written raw; it ends where a line holds EI alone.
            size_t ei = content.find("\nEI\n", at > 0 ? at - 1 : 0);
            // With no closing EI the rest counts as image data, leaving the figures reached so
            // far.
            if (ei == std::string_view::npos) {
                at = content.size();
            } else {
                at = ei + 4;
            }
        }
    }
    return b;
}

}  // namespace zor::engine
