#include "json_config.h"

#include <system_error>

#include "install.h"
#include "text_file.h"
#include "utf8.h"

namespace zor::install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Reading and writing a document recurse once per level of nesting; a file nested deeper than
// this (no client writes one) could overflow the stack and is backed up and replaced like a
// broken one.
constexpr int max_nesting = 512;

// The old document when it is a JSON object; nullopt when it must be backed up and replaced.
std::optional<nlohmann::ordered_json> parse_object(const std::string& bytes) {
    // The parser would skip a byte-order mark silently, and the clients refuse one. It also takes
    // a NUL byte for the end of the text, and whatever follows one would be lost without a backup.
    if (bytes.starts_with(byte_order_mark) || bytes.find('\0') != std::string::npos || !zor::text::is_valid(bytes))
        return std::nullopt;
    // Objects copy their members as they grow, recursively, so the deep part is never kept.
    using event = nlohmann::ordered_json::parse_event_t;
    bool too_deep = false;
    const auto depth_limit = [&too_deep](int depth, event kind, nlohmann::ordered_json&) {
        // depth counts the objects and arrays around the one that starts.
        if (depth >= max_nesting && (kind == event::object_start || kind == event::array_start)) too_deep = true;
        return !too_deep;
    };
    auto document = nlohmann::ordered_json::parse(bytes, depth_limit, /*allow_exceptions=*/false);
    if (too_deep || document.is_discarded() || !document.is_object()) return std::nullopt;
    return document;
}

}  // namespace

json_merge merge_mcp_text(const std::optional<std::string>& old_bytes, const nlohmann::ordered_json& entry) {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    bool backup_first = false;
    if (old_bytes) {
        if (auto parsed = parse_object(*old_bytes)) document = std::move(*parsed);
        else backup_first = true;
    }
    nlohmann::ordered_json servers = nlohmann::ordered_json::object();
    if (auto found = document.find("mcpServers"); found != document.end() && found->is_object())
        servers = std::move(*found);
    servers[SERVER_NAME] = entry;
    document["mcpServers"] = std::move(servers);
    return {document.dump(2, ' ', /*ensure_ascii=*/false) + "\n", backup_first};
}

void merge_json_mcp(const fs::path& path, const nlohmann::ordered_json& entry) {
    std::error_code ec;
    std::optional<std::string> old_bytes;
    bool unreadable = false;
    if (fs::exists(path, ec)) {
        // An unreadable file counts as a broken one and is backed up, which fails when the file
        // cannot be read at all and so ends the registration before anything is lost.
        try {
            old_bytes = read_bytes(path);
        } catch (const install_error&) {
            unreadable = true;
        }
    }
    const json_merge merged = merge_mcp_text(unreadable ? std::nullopt : old_bytes, entry);
    if (merged.backup_first || unreadable) backup_copy(path, fs::path(path) += ".bak");
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw install_error("폴더를 만들 수 없습니다: " + zor::text::utf8_of(path.parent_path()) + " (" + ec.message() + ")");
    write_replacing(path, with_line_breaks(merged.text, native_line_break()));
}

}  // namespace zor::install
