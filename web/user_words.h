// Messages as the browser page shows them: a file the studio stores is named as the user knows it,
// never by its path in the data folder.
#pragma once

#include <filesystem>
#include <string>

namespace zor::web {

// `message` with every path of a file directly in `uploads` or `outputs` (stored names hold no
// white space, so a path runs to the next blank or the end) replaced by the name the user knows:
// `upload_name` for the stored upload `upload`; for any other the stored name without the
// studio's job prefix ("{12 hex}_"), its temporary form (".{name}.{16 hex}.tmp") undone.
std::string in_user_terms(std::string message, const std::filesystem::path& uploads,
                          const std::filesystem::path& outputs, const std::filesystem::path& upload = {},
                          const std::string& upload_name = {});

}  // namespace zor::web
