#include "codex_config.h"

#include <system_error>

#include "install.h"
#include "text_file.h"

namespace zor::install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view blanks = " \t";

std::size_t line_end(std::string_view text, std::size_t from) {
    const std::size_t end = text.find('\n', from);
    return end == std::string_view::npos ? text.size() : end;
}

// Whether the line starting at begin, after its blanks, starts with prefix.
bool line_starts_with(std::string_view text, std::size_t begin, std::string_view prefix) {
    const std::size_t first = text.find_first_not_of(blanks, begin);
    return first != std::string_view::npos && first < line_end(text, begin) &&
           text.substr(first).starts_with(prefix);
}

std::string remove_tables(std::string_view text, std::string_view header) {
    std::string out;
    std::size_t begin = 0;  // start of the current line
    while (begin <= text.size()) {
        const std::size_t end = line_end(text, begin);
        if (!line_starts_with(text, begin, header)) {
            out.append(text.substr(begin, end - begin));
            if (end < text.size()) out += '\n';
            begin = end + 1;
            continue;
        }
        // Drop the line break that ended the previous line, and this table's lines up to the next
        // table header; the line break before that header is the one kept.
        if (!out.empty() && out.back() == '\n') out.pop_back();
        std::size_t next = end;
        while (next < text.size() && !line_starts_with(text, next + 1, "[")) next = line_end(text, next + 1);
        if (next >= text.size()) break;
        out += '\n';
        begin = next + 1;
    }
    return out;
}

}  // namespace

std::string codex_section(const fs::path& exe) {
    return std::string("\n[mcp_servers.") + SERVER_NAME + "]\n" +
           "command = \"" + esc(exe) + "\"\n" +
           "args = [\"--mcp\"]\n" +
           "\n[mcp_servers." + SERVER_NAME + ".env]\n" +
           "ZOR_WM_PORT = \"" + PORT + "\"\n";
}

std::string remove_codex_registration(std::string_view text) {
    const std::string main_header = std::string("[mcp_servers.") + SERVER_NAME + "]";
    const std::string env_header = std::string("[mcp_servers.") + SERVER_NAME + ".env]";
    return remove_tables(remove_tables(text, main_header), env_header);
}

std::string codex_config_text(std::string_view old_text, const fs::path& exe) {
    std::string kept = remove_codex_registration(old_text);
    kept.erase(kept.find_last_not_of(" \t\r\n") + 1);
    return kept + "\n" + codex_section(exe);
}

void update_codex_config(const fs::path& config, const fs::path& exe) {
    std::error_code ec;
    const bool existed = fs::exists(config, ec);
    std::string old_text;
    if (existed) {
        const std::string bytes = read_bytes(config);
        if (!valid_utf8(bytes)) throw install_error("UTF-8 텍스트가 아닙니다: " + path_text(config));
        old_text = lf_line_breaks(bytes);
    }
    const std::string text = codex_config_text(old_text, exe);
    if (existed) backup_copy(config, fs::path(config) += ".bak-zor-wm");
    write_replacing(config, with_line_breaks(text, native_line_break()));
}

}  // namespace zor::install
