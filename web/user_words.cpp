/*
 * Rewrites stored paths inside a message into names the user knows. The exact path of the current
 * upload is replaced first, then whatever other paths under the two folders remain are cut to
 * their file name and passed through known_name.
 */
#include "user_words.h"

#include "utf8.h"

namespace zor::web {

namespace {

bool is_hex(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

// The name a user knows for a stored file's name.
std::string known_name(std::string name) {
    // ".{name}.{16 hex}.tmp", the engine's and a traced copy's pending forms, perhaps one in another.
    while (name.size() > 1 + 1 + 16 + 4 && name.starts_with('.') && name.ends_with(".tmp") &&
           name[name.size() - 4 - 16 - 1] == '.' && is_hex(std::string_view(name).substr(name.size() - 4 - 16, 16)))
        name = name.substr(1, name.size() - 1 - 1 - 16 - 4);
    // Runs after the pending forms are peeled, as the job prefix sits inside them:
    // "0123456789ab_R.pdf" becomes "R.pdf". A name with nothing after the underscore stays whole.
    if (name.size() > 13 && name[12] == '_' && is_hex(std::string_view(name).substr(0, 12))) name = name.substr(13);
    return name;
}

}  // namespace

std::string in_user_terms(std::string message, const std::filesystem::path& uploads, const std::filesystem::path& outputs,
                          const std::filesystem::path& upload, const std::string& upload_name) {
    // Must precede the folder pass, which would strip the path and lose the client's own spelling.
    if (!upload.empty() && !upload_name.empty()) {
        const std::string stored = text::utf8_of(upload);
        // The search resumes behind the inserted name, so a name that itself contains the path
        // can't loop forever.
        for (std::size_t at = message.find(stored); at != std::string::npos; at = message.find(stored, at + upload_name.size()))
            message.replace(at, stored.size(), upload_name);
    }
    for (const std::filesystem::path* folder : {&uploads, &outputs}) {
        // The empty component adds a trailing separator, so a sibling folder such as "uploads2"
        // doesn't match.
        const std::string prefix = text::utf8_of(*folder / "");
        for (std::size_t at = message.find(prefix); at != std::string::npos; at = message.find(prefix, at)) {
            const std::size_t start = at + prefix.size();
            const std::size_t end = std::min(message.find_first_of(" \t\r\n", start), message.size());
            const std::string name = known_name(message.substr(start, end - start));
            message.replace(at, end - at, name);
            at += name.size();
        }
    }
    return message;
}

}  // namespace zor::web
