// resolve_user_path needs only the standard library and home_dir, so it is shared by every OS.
#include <system_error>

#include "platform.h"

namespace zor::platform {

std::filesystem::path resolve_user_path(const std::string& path, const std::filesystem::path& base) {
    namespace fs = std::filesystem;
    fs::path p;
    // Only "~" alone or followed by a separator means the home directory; "~bob" is an ordinary name.
    if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/' || path[1] == '\\')) {
        auto home = home_dir();
        if (!home) throw platform_error("cannot expand \"~\": no home directory is known");
        p = *home;
        if (path.size() > 2) p /= fs::path(path.substr(2));
    } else {
        p = fs::path(path);
    }
    if (!p.is_absolute()) p = base / p;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(p, ec);
    if (ec) resolved = p.lexically_normal();
    // weakly_canonical keeps a trailing separator only when the path does not exist; drop it always.
    if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
    return resolved;
}

}  // namespace zor::platform
