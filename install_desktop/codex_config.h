// Codex's ~/.codex/config.toml: the registration is a section of two tables appended at the end,
// after the earlier registration has been cut out of the text. The file is edited as text so that
// the user's comments and layout survive.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zor::install {

// The appended section, lines ended by LF, the first one empty:
//   \n[mcp_servers.zor-watermark]\ncommand = "{esc(exe)}"\nargs = ["--mcp"]\n
//   \n[mcp_servers.zor-watermark.env]\nZOR_WM_PORT = "8765"\n
std::string codex_section(const std::filesystem::path& exe);

// text (LF line breaks) without its earlier registration: first every "[mcp_servers.zor-watermark]"
// table, then every "[mcp_servers.zor-watermark.env]" table. A header counts only at the start of
// a line, after optional blanks; its table runs up to the next line whose first non-blank character
// is "[" (or to the end). The line break before the header goes with it, the one before the next
// table stays.
std::string remove_codex_registration(std::string_view text);

// The new config.toml for the old text (LF line breaks): the old text without its registration and
// without trailing white space, one line break, then the section.
std::string codex_config_text(std::string_view old_text, const std::filesystem::path& exe);

// Rewrites config.toml (created when missing, backed up to "config.toml.bak-zor-wm" when present).
// Throws install_error when the file cannot be read, is not UTF-8, or cannot be written.
void update_codex_config(const std::filesystem::path& config, const std::filesystem::path& exe);

}  // namespace zor::install
