/*
 * Quotes arguments one at a time, holding back each run of backslashes until the character after
 * it shows how many must be written.
 */
#include "command_line.h"

namespace zor::platform {
namespace {

void append_argument(std::string& out, const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        out += arg;
        return;
    }
    out += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes three: two stand for the backslash itself, the
        // third escapes the quote.
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Without doubling, a trailing backslash would escape the closing quote.
    out.append(backslashes * 2, '\\');
    out += '"';
}

}  // namespace

std::string windows_command_line(const std::vector<std::string>& argv) {
    std::string out;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) out += ' ';
        append_argument(out, argv[i]);
    }
    return out;
}

}  // namespace zor::platform
