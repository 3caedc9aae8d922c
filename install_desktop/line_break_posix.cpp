/*
 * Makes LF the line break that merge_json_mcp writes.
 */
#include "text_file.h"

namespace zor::install {

std::string_view native_line_break() { return "\n"; }

}  // namespace zor::install
