#include "codex_config.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "install.h"
#include "text_file.h"
#include "utf8.h"

namespace zor::install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view blanks = " \t";
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

using key_path = std::vector<std::string>;

std::size_t line_end(std::string_view text, std::size_t from) {
    const std::size_t end = text.find('\n', from);
    return end == std::string_view::npos ? text.size() : end;
}

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The key at i (bare, "basic" or 'literal' parts joined by dots, blanks around them), with i left
// after it; nullopt when there is none. Only names are compared with ours, which are ASCII, so an
// escape that stands for anything else is kept as a character no name of ours holds.
std::optional<key_path> parse_key(std::string_view text, std::size_t& i) {
    constexpr char not_ours = '\x01';
    key_path path;
    while (true) {
        i = std::min(text.find_first_not_of(blanks, i), text.size());
        if (i == text.size()) return std::nullopt;
        std::string part;
        if (text[i] == '"') {
            for (++i;; ) {
                if (i == text.size() || text[i] == '\n') return std::nullopt;
                const char c = text[i++];
                if (c == '"') break;
                if (c != '\\') {
                    part += c;
                    continue;
                }
                if (i == text.size()) return std::nullopt;
                const char e = text[i++];
                if (e == 'u' || e == 'U') {
                    const std::size_t digits = e == 'u' ? 4 : 8;
                    if (text.size() - i < digits) return std::nullopt;
                    std::uint32_t value = 0;
                    for (std::size_t k = 0; k < digits; ++k) {
                        const char h = text[i++];
                        const int digit = h >= '0' && h <= '9'   ? h - '0'
                                          : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                          : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                                 : -1;
                        if (digit < 0) return std::nullopt;
                        value = value * 16 + static_cast<std::uint32_t>(digit);
                    }
                    part += value < 0x80 ? static_cast<char>(value) : not_ours;
                } else if (e == '"' || e == '\\') {
                    part += e;
                } else {
                    part += not_ours;
                }
            }
        } else if (text[i] == '\'') {
            const std::size_t close = text.find_first_of("'\n", i + 1);
            if (close == std::string_view::npos || text[close] != '\'') return std::nullopt;
            part = text.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            const std::size_t first = i;
            while (i < text.size() && is_bare_key_char(text[i])) ++i;
            if (i == first) return std::nullopt;
            part = text.substr(first, i - first);
        }
        path.push_back(std::move(part));
        i = std::min(text.find_first_not_of(blanks, i), text.size());
        if (i == text.size() || text[i] != '.') return path;
        ++i;
    }
}

// The position just after the string whose opening quote is at i; nullopt when a multi-line
// string runs to the end of the text. A one-line string ends at its line break at the latest.
std::optional<std::size_t> skip_string(std::string_view text, std::size_t i) {
    const char quote = text[i];
    const std::string triple(3, quote);
    if (text.substr(i).starts_with(triple)) {
        for (std::size_t j = i + 3; j < text.size();) {
            if (quote == '"' && text[j] == '\\') {
                j += 2;
            } else if (text.substr(j).starts_with(triple)) {
                j += 3;
                // Up to two more quotes are the string's own last characters.
                for (int k = 0; k < 2 && j < text.size() && text[j] == quote; ++k) ++j;
                return j;
            } else {
                ++j;
            }
        }
        return std::nullopt;
    }
    std::size_t j = i + 1;
    while (j < text.size() && text[j] != '\n') {
        if (text[j] == quote) return j + 1;
        j += quote == '"' && text[j] == '\\' && j + 1 < text.size() && text[j + 1] != '\n' ? 2 : 1;
    }
    return j;
}

// A table header or a key/value pair of the file, as the lines it spans.
struct statement {
    std::size_t begin;  // the start of its first line
    std::size_t end;    // the line break after its last line, or the end of the text
    bool header;
    bool array_header;              // [[...]]
    std::optional<key_path> path;   // nullopt: not understood
};

// The file's table headers and key/value pairs; a line whose first non-blank character is "[" is
// a header only where no string or value is open. nullopt when a multi-line string or value runs
// to the end of the text.
std::optional<std::vector<statement>> statements(std::string_view text) {
    std::vector<statement> found;
    std::size_t begin = text.starts_with(byte_order_mark) ? byte_order_mark.size() : 0;
    while (begin <= text.size()) {
        const std::size_t eol = line_end(text, begin);
        std::size_t i = std::min(text.find_first_not_of(blanks, begin), eol);
        if (i < eol && text[i] == '[') {
            statement header{begin, eol, true, false, std::nullopt};
            std::size_t k = i + 1;
            if (k < eol && text[k] == '[') {
                header.array_header = true;
                ++k;
            }
            auto path = parse_key(text, k);
            const std::string_view close = header.array_header ? "]]" : "]";
            if (path && text.substr(k).starts_with(close)) header.path = std::move(path);
            found.push_back(std::move(header));
            begin = eol + 1;
            continue;
        }
        std::size_t k = i;
        std::optional<key_path> path;
        if (i < eol && text[i] != '#') path = parse_key(text, k);
        if (!path || k >= eol || text[k] != '=') {
            begin = eol + 1;
            continue;
        }
        std::size_t j = k + 1;
        int depth = 0;
        while (j < text.size()) {
            const char c = text[j];
            if (c == '\n' && depth == 0) break;
            if (c == '#') {
                j = line_end(text, j);
            } else if (c == '"' || c == '\'') {
                const auto after = skip_string(text, j);
                if (!after) return std::nullopt;
                j = *after;
            } else {
                if (c == '[' || c == '{') ++depth;
                else if ((c == ']' || c == '}') && depth > 0) --depth;
                ++j;
            }
        }
        if (depth > 0) return std::nullopt;
        found.push_back({begin, j, false, false, std::move(path)});
        begin = j + 1;
    }
    return found;
}

bool starts_with(const key_path& path, const key_path& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

std::string codex_section(const fs::path& exe) {
    return std::string("\n[mcp_servers.") + SERVER_NAME + "]\n" +
           "command = \"" + esc(exe) + "\"\n" +
           "args = [\"--mcp\"]\n" +
           "\n[mcp_servers." + SERVER_NAME + ".env]\n" +
           "ZOR_WM_PORT = \"" + PORT + "\"\n";
}

std::optional<std::string> remove_codex_registration(std::string_view text) {
    const key_path main_table = {"mcp_servers", SERVER_NAME};
    const key_path env_table = {"mcp_servers", SERVER_NAME, "env"};
    // Tables in the place of a key the section writes would clash with it.
    const key_path clashing[] = {{"mcp_servers", SERVER_NAME, "command"},
                                 {"mcp_servers", SERVER_NAME, "args"},
                                 {"mcp_servers", SERVER_NAME, "env", "ZOR_WM_PORT"}};
    const auto is_ours = [&](const key_path& path) {
        return path == main_table || path == env_table ||
               std::any_of(std::begin(clashing), std::end(clashing),
                           [&](const key_path& clash) { return starts_with(path, clash); });
    };

    // Where a string or value stays open to the end, the tables cannot be told from it.
    const auto list = statements(text);
    if (!list) return std::nullopt;

    std::string kept;
    std::size_t copied = 0;  // the text before this is in kept or cut
    // Cuts [begin, end) and the line break before begin.
    const auto cut = [&](std::size_t begin, std::size_t end) {
        const std::size_t from = begin > 0 && text[begin - 1] == '\n' ? begin - 1 : begin;
        kept.append(text.substr(copied, from - copied));
        copied = end;
    };
    key_path table;            // the current table, where key/value pairs go
    bool plain_table = true;   // not an element of an array of tables and understood
    std::optional<std::size_t> ours;  // where the table of ours that is open began
    for (const statement& s : *list) {
        if (s.header) {
            if (ours) cut(*ours, s.begin - 1);
            ours.reset();
            if (s.path && is_ours(*s.path)) {
                ours = s.begin;
                continue;
            }
            // [[mcp_servers]] leaves no place for a table of ours.
            if (s.path && s.array_header && *s.path == key_path{"mcp_servers"}) return std::nullopt;
            plain_table = s.path && !s.array_header;
            table = plain_table ? *s.path : key_path{};
            continue;
        }
        if (ours || !plain_table || !s.path) continue;
        key_path full = table;
        full.insert(full.end(), s.path->begin(), s.path->end());
        // The registration written with dotted keys or as an inline table goes too; an
        // mcp_servers written as a value cannot take a table of ours.
        if (table.size() < main_table.size() && starts_with(full, main_table)) cut(s.begin, s.end);
        else if (full == key_path{"mcp_servers"}) return std::nullopt;
    }
    if (ours) cut(*ours, text.size());
    kept.append(text.substr(std::min(copied, text.size())));
    return kept;
}

std::optional<std::string> codex_config_text(std::string_view old_text, const fs::path& exe) {
    auto kept = remove_codex_registration(old_text);
    if (!kept) return std::nullopt;
    kept->erase(kept->find_last_not_of(" \t\r\n") + 1);
    return *kept + "\n" + codex_section(exe);
}

void update_codex_config(const fs::path& config, const fs::path& exe) {
    std::error_code ec;
    const bool existed = fs::exists(config, ec);
    std::string old_text;
    if (existed) {
        const std::string bytes = read_bytes(config);
        if (!zor::text::is_valid(bytes)) throw install_error("UTF-8 텍스트가 아닙니다: " + zor::text::utf8_of(config));
        old_text = lf_line_breaks(bytes);
    }
    const auto text = codex_config_text(old_text, exe);
    if (!text) throw install_error("TOML 파일을 고칠 수 없습니다: " + zor::text::utf8_of(config));
    if (existed) backup_copy(config, fs::path(config) += ".bak-zor-wm");
    write_replacing(config, with_line_breaks(*text, native_line_break()));
}

}  // namespace zor::install
