// The JSON client files (Claude Desktop's claude_desktop_config.json, Cursor's mcp.json): the
// registration entry merged into "mcpServers" with every other member kept in its place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zor::install {

struct json_merge {
    std::string text;   // the whole new file, lines ended by LF
    bool backup_first;  // the old bytes were not a JSON object and must be backed up first
};

// The new file for old_bytes (nullopt: no file yet). Bytes that are not UTF-8, start with a
// byte-order mark, are not JSON (a NUL byte anywhere included), hold no object or nest deeper
// than 512 levels are replaced by
// {"mcpServers": {...}} and flagged for backup; a "mcpServers" that is not an object is replaced without backup. An existing
// "zor-watermark" or "mcpServers" member keeps its place, a new one goes last. Written with
// two-space indentation and characters outside ASCII as themselves, ending in one line break.
json_merge merge_mcp_text(const std::optional<std::string>& old_bytes, const nlohmann::ordered_json& entry);

}  // namespace zor::install
