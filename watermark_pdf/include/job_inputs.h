// Small rules that every front end applies to a job's inputs before calling process_pdf.
#pragma once

#include <string>
#include <string_view>

namespace zor::engine {

// The extension of a file name, from its last dot on ("" when there is none). A name whose only
// dots are leading ones, such as ".pdf" or "..pdf", has no extension.
std::string_view extension_of(std::string_view filename);
// The file name without that extension.
std::string_view stem_of(std::string_view filename);
// True when extension_of(filename) is ".pdf" in any letter case.
bool has_pdf_extension(std::string_view filename);

// UTF-8 text without Unicode white space (the no-break space included) at either end.
std::string trim_white_space(std::string_view text);

// Today's local calendar date, "YYYY-MM-DD".
std::string today_local_date();

}  // namespace zor::engine
