// Install mode's edits of the clients' configuration files against arbitrary old contents: the
// JSON merge of claude_desktop_config.json and mcp.json, and the text surgery on Codex's
// config.toml. The input is the old file. What may never happen: a merged file that is not JSON
// or lacks the entry, a lost member of a good file, a second run that changes the file, a Codex
// text with the registration twice or not at the end, and a good TOML file that stops parsing or
// loses anything besides the old registration.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "codex_config.h"
#include "install.h"
#include "json_config.h"
#include "text_file.h"
#include "utf8.h"

namespace {

using ordered_json = nlohmann::ordered_json;

// Backslash, double quote and Hangul: everything the two writers must escape or keep whole.
const std::string exe = "/opt/ZOR \"Studio\"\\\xEA\xB9\x80/studio";

[[noreturn]] void fault(const char* what, std::string_view old_text, std::string_view new_text) {
    std::fprintf(stderr, "install_config: %s\nold: [%.*s]\nnew: [%.*s]\n", what, static_cast<int>(old_text.size()),
                 old_text.data(), static_cast<int>(new_text.size()), new_text.data());
    std::abort();
}

// The document, discarded when it nests objects and arrays deeper than 512 levels: that counts
// as broken, and the parser would overflow the stack on it.
ordered_json parse_shallow(std::string_view text) {
    using event = ordered_json::parse_event_t;
    bool too_deep = false;
    const auto depth_limit = [&too_deep](int depth, event kind, ordered_json&) {
        if (depth >= 512 && (kind == event::object_start || kind == event::array_start)) too_deep = true;
        return !too_deep;
    };
    ordered_json parsed = ordered_json::parse(text, depth_limit, /*allow_exceptions=*/false);
    return too_deep ? ordered_json(ordered_json::value_t::discarded) : parsed;
}

void check_json_merge(const std::optional<std::string>& old_bytes, const ordered_json& entry) {
    const std::string old_text = old_bytes.value_or("");
    const zor::install::json_merge merged = zor::install::merge_mcp_text(old_bytes, entry);
    const std::string& text = merged.text;
    if (!text.ends_with("\n") || text.ends_with("\n\n")) fault("merged file does not end in one LF", old_text, text);
    const ordered_json written = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (written.is_discarded() || !written.is_object()) fault("merged file is not a JSON object", old_text, text);
    if (!written.contains("mcpServers") || !written["mcpServers"].is_object() ||
        written["mcpServers"].value(zor::install::SERVER_NAME, ordered_json()) != entry)
        fault("merged file lacks the entry", old_text, text);

    std::optional<ordered_json> old_document;
    // A NUL byte is no JSON, though the parser would end the text there.
    if (old_bytes && !old_bytes->starts_with("\xEF\xBB\xBF") && old_bytes->find('\0') == std::string::npos &&
        zor::text::is_valid(*old_bytes)) {
        ordered_json parsed = parse_shallow(*old_bytes);
        if (!parsed.is_discarded() && parsed.is_object()) old_document = std::move(parsed);
    }
    if (merged.backup_first != (old_bytes && !old_document)) fault("backup flag wrong", old_text, text);
    if (old_document) {
        // Every other member, in its order and with its value; every other server too.
        std::vector<std::string> old_names, new_names;
        for (const auto& [name, value] : old_document->items()) {
            if (name == "mcpServers") continue;
            old_names.push_back(name);
            if (written.value(name, ordered_json()) != value) fault("a member changed", old_text, text);
        }
        for (const auto& [name, value] : written.items())
            if (name != "mcpServers") new_names.push_back(name);
        if (old_names != new_names) fault("members lost, added or moved", old_text, text);
        if (auto servers = old_document->find("mcpServers"); servers != old_document->end() && servers->is_object()) {
            for (const auto& [name, value] : servers->items()) {
                if (name == zor::install::SERVER_NAME) continue;
                if (written["mcpServers"].value(name, ordered_json()) != value) fault("a server changed", old_text, text);
            }
            if (written["mcpServers"].size() != servers->size() + (servers->contains(zor::install::SERVER_NAME) ? 0 : 1))
                fault("servers lost or added", old_text, text);
        }
    } else if (written.size() != 1 || written["mcpServers"].size() != 1) {
        fault("a replaced file holds more than the entry", old_text, text);
    }

    const zor::install::json_merge again = zor::install::merge_mcp_text(text, entry);
    if (again.text != text || again.backup_first) fault("merging twice differs from merging once", old_text, again.text);
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(begin));
            return lines;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

std::string_view without_blanks(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view() : line.substr(first);
}

const std::string main_header = "[mcp_servers.zor-watermark]";
const std::string env_header = "[mcp_servers.zor-watermark.env]";

std::optional<toml::table> parse_toml(std::string_view text) {
    // toml++ 3.3 reaches an unreachable branch (undefined behaviour) when it checks whether one
    // of these is white space; texts holding one are left unjudged.
    const auto points = zor::text::decode(text);
    if (!points) return std::nullopt;
    for (std::uint32_t c : *points)
        if ((c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x3057 && c != 0x3000) || (c >= 0xFB26 && c <= 0xFEFE))
            return std::nullopt;
    try {
        return toml::parse(text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// The parsed file without the registration and without an mcp_servers table that only the
// registration needed.
toml::table without_registration(toml::table table, bool keep_empty_servers) {
    if (auto* servers = table["mcp_servers"].as_table()) {
        servers->erase(zor::install::SERVER_NAME);
        if (servers->empty() && !keep_empty_servers) table.erase("mcp_servers");
    }
    return table;
}

// Whether the registration's tables can be found line by line, as check_lines_kept does: no
// strings or values that could hide or fake a header, and every header line naming the server in
// the one plain spelling.
bool plain_lines(std::string_view text) {
    // A byte-order mark before a header is looked through.
    if (text.starts_with("\xEF\xBB\xBF") || text.find_first_of("\"'=") != std::string_view::npos) return false;
    for (std::string_view line : lines_of(text)) {
        const std::string_view start = without_blanks(line);
        if (start.starts_with("[") && start.find("zor-watermark") != std::string_view::npos &&
            !start.starts_with(main_header) && !start.starts_with(env_header))
            return false;
    }
    return true;
}

// Every line outside the registration's tables survives, in its order.
void check_lines_kept(std::string_view old_text, std::string_view kept) {
    const auto kept_lines = lines_of(kept);
    std::size_t next = 0;
    bool in_table = false;
    for (std::string_view line : lines_of(old_text)) {
        const std::string_view start = without_blanks(line);
        if (start.starts_with(main_header) || start.starts_with(env_header)) {
            in_table = true;
            continue;
        }
        if (in_table && !start.starts_with("[")) continue;
        in_table = false;
        while (next < kept_lines.size() && kept_lines[next] != line) ++next;
        if (next == kept_lines.size()) fault("a line outside the registration was lost", old_text, kept);
        ++next;
    }
}

void check_codex(std::string_view raw) {
    const std::string old_text = zor::install::lf_line_breaks(raw);
    const auto kept = zor::install::remove_codex_registration(old_text);
    const auto text = zor::install::codex_config_text(old_text, exe);
    if (kept.has_value() != text.has_value()) fault("removal and new text disagree on a refusal", old_text, "");
    const auto old_table = parse_toml(old_text);
    if (!text) {
        // Refused only for text whose strings or values stay open, or whose mcp_servers is a
        // value or an array of tables.
        if (old_table && (*old_table)["mcp_servers"].is_table()) fault("a good mcp_servers table refused", old_text, "");
        return;
    }
    if (kept->size() > old_text.size()) fault("removal made the text longer", old_text, *kept);
    if (plain_lines(old_text)) {
        check_lines_kept(old_text, *kept);
        int headers = 0;
        for (std::string_view line : lines_of(*text))
            if (without_blanks(line).starts_with(main_header)) ++headers;
        if (headers != 1) fault("not exactly one registration header", old_text, *text);
    }
    if (!text->ends_with(zor::install::codex_section(exe))) fault("the section is not at the end", old_text, *text);
    if (zor::install::codex_config_text(*text, exe) != text) fault("a second run changes the text", old_text, *text);

    if (!old_table) return;
    const auto new_table = parse_toml(*text);
    if (!new_table) fault("a good TOML file stops parsing", old_text, *text);
    if ((*new_table)["mcp_servers"][zor::install::SERVER_NAME]["command"].value<std::string>() != exe)
        fault("the registered command is not the executable", old_text, *text);
    const bool had_servers = old_table->contains("mcp_servers");
    if (without_registration(*old_table, had_servers) != without_registration(*new_table, had_servers))
        fault("settings besides the registration changed", old_text, *text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ordered_json entry = zor::install::mcp_entry_exe(exe);
    const std::string input(reinterpret_cast<const char*>(data), size);
    check_json_merge(input, entry);
    if (size == 0) check_json_merge(std::nullopt, entry);
    check_codex(input);
    return 0;
}
