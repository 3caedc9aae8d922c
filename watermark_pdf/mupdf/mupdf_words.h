// MuPDF's English words for what went wrong with a file, as the studio's people-facing messages
// give them: in Korean, said the way a seller can act on.
#pragma once

#include <string>
#include <string_view>

namespace zor::engine {

// The Korean for a message MuPDF gave ("no objects found", "cannot find startxref", "zlib error:
// ..."). A message of the engine's own (any text that is not plain ASCII) is returned as it is; one
// this table does not know keeps MuPDF's words after a Korean lead.
std::string korean_words(std::string_view mupdf_message);

}  // namespace zor::engine
