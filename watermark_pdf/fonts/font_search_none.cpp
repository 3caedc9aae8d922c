// Systems without fontconfig: the candidate files are all there is.
#include "fonts/font_search.h"

namespace zor::engine {

std::optional<std::filesystem::path> installed_hangul_sans_font() { return std::nullopt; }

}  // namespace zor::engine
