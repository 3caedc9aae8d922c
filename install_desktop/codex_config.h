// Codex's ~/.codex/config.toml: the registration is a section of two tables appended at the end,
// after the earlier registration has been cut out of the text. The file is edited as text so that
// the user's comments and layout survive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zor::install {

// The appended section, lines ended by LF, the first one empty:
//   \n[mcp_servers.zor-watermark]\ncommand = "{esc(exe)}"\nargs = ["--mcp"]\n
//   \n[mcp_servers.zor-watermark.env]\nZOR_WM_PORT = "8765"\n
std::string codex_section(const std::filesystem::path& exe);

// text (LF line breaks) without its earlier registration: every "[mcp_servers.zor-watermark]" and
// "[mcp_servers.zor-watermark.env]" table (quoted keys, blanks around the dots and arrays of tables
// alike), every table in the place of a key the section writes ("command", "args",
// "env.ZOR_WM_PORT"), and every key/value pair that writes into the registration with dotted keys
// or an inline table. A header counts only at the start of a line, after optional blanks, and
// outside strings and values; its table runs up to the next header (or to the end). The line
// break before the header goes with it, the one before the next table stays. nullopt when a
// string or value stays open to the end of the text, so that tables cannot be told from it, and
// when mcp_servers is written as a value or an array of tables, where no table of ours can go.
std::optional<std::string> remove_codex_registration(std::string_view text);

// The new config.toml for the old text (LF line breaks): the old text without its registration and
// without trailing white space, one line break, then the section; nullopt as above.
std::optional<std::string> codex_config_text(std::string_view old_text, const std::filesystem::path& exe);

// Rewrites config.toml (created when missing, backed up to "config.toml.bak-zor-wm" when present).
// Throws install_error when the file cannot be read, is not UTF-8, cannot be edited (nullopt
// above), or cannot be written; the file is then left as it was.
void update_codex_config(const std::filesystem::path& config, const std::filesystem::path& exe);

}  // namespace zor::install
