// Install mode's registration: makes Claude Code, Claude Desktop, Cursor and Codex start this
// executable's MCP mode ("--mcp", ZOR_WM_PORT "8765") under the name "zor-watermark". Running it
// again replaces the earlier registration instead of adding a second one.
//
// Failures that the registration does not handle itself (a `claude` program that cannot be
// started, a backup or configuration file that cannot be written, a "config.toml" that cannot be
// read or is not UTF-8, no home directory) throw install_error and end the registration at that
// point; what was registered before stays registered. Not thread safe: it writes files under the
// home directory and prints to standard output.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "studio.h"

namespace zor::install {

class install_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The name every client stores the entry under; the MCP server announces the same name.
inline constexpr const char* SERVER_NAME = studio::SERVER_NAME;
// The port written into every registration, as text. Never taken from the installing process's
// environment: the registered server must find the studio where UI mode puts it by default.
inline constexpr const char* PORT = studio::DEFAULT_PORT_TEXT;

// The whole registration for the executable at exe (made absolute against the working directory),
// with its progress printed line by line to standard output and flushed at once.
void install_for_executable(const std::filesystem::path& exe);

// Where the registration looks and what it runs; install_for_executable takes these from the
// running system.
struct install_setup {
    std::filesystem::path exe;                       // absolute
    std::optional<std::filesystem::path> home;       // the user's home directory, when known
    std::optional<std::filesystem::path> claude;     // Claude Code's `claude` program, when found
    std::function<void(const std::string&)> print;   // one progress line, without its line break
};
void install_with(const install_setup& setup);

// {"command": exe, "args": ["--mcp"], "env": {"ZOR_WM_PORT": "8765"}}, members in this order.
nlohmann::ordered_json mcp_entry_exe(const std::filesystem::path& exe);

// What `claude mcp add-json` receives: {"type": "stdio", then the entry's members}, as one line of
// compact JSON with every character outside ASCII escaped.
std::string claude_payload(const nlohmann::ordered_json& entry);

// Merges the entry into the JSON client file at path under "mcpServers"."zor-watermark" (see
// json_config.h for the rules); creates missing folders.
void merge_json_mcp(const std::filesystem::path& path, const nlohmann::ordered_json& entry);

// The executable's absolute path as the inside of a TOML basic string: each backslash doubled,
// each double quote preceded by a backslash.
std::string esc(const std::filesystem::path& exe);

}  // namespace zor::install
