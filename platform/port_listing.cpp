/*
 * Pulls process IDs out of the text that lsof and netstat print, without running either. Both
 * parsers cut the text into fields, accept only fields that are valid PIDs and keep each PID once,
 * in order of first appearance. The lsof text is taken as one run of fields, while netstat text
 * goes line by line because the port and state decide whether a PID counts. What does not fit is
 * skipped without an error.
 */
#include "port_listing.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace zor::platform {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The fields are views into text, which must outlive them.
std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        // Trailing white space leaves an empty last field, dropped here.
        if (i > start) fields.push_back(text.substr(start, i - start));
    }
    return fields;
}

// Digits only, no sign, and small enough for a PID.
std::optional<int> pid_field(std::string_view field) {
    if (field.empty() || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // A number too large for int, such as 99999999999, is refused and not cut short.
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

void add_once(std::vector<int>& pids, int pid) {
    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
}

}  // namespace

std::vector<int> parse_lsof_pids(std::string_view output) {
    std::vector<int> pids;
    for (auto field : split_fields(output))
        if (auto pid = pid_field(field)) add_once(pids, *pid);
    return pids;
}

std::vector<int> parse_netstat_listening_pids(std::string_view output, int port) {
    // A line reads "  TCP    0.0.0.0:8765    0.0.0.0:0    LISTENING    4242"; IPv6 local
    // addresses look like "[::]:8765", so only the text after the last colon is the port.
    std::string suffix(1, ':');
    // The colon makes the match exact: ":65" does not match an address ending in ":8765".
    suffix += std::to_string(port);
    std::vector<int> pids;
    size_t pos = 0;
    // A last line without a line break is still read; pos then passes the size and the loop ends.
    while (pos <= output.size()) {
        size_t end = output.find('\n', pos);
        if (end == std::string_view::npos) end = output.size();
        auto fields = split_fields(output.substr(pos, end - pos));
        pos = end + 1;
        if (fields.size() < 4) continue;
        if (std::find(fields.begin(), fields.end(), std::string_view("LISTENING")) == fields.end()) continue;
        std::string_view local = fields[1];
        if (local.size() < suffix.size() || local.substr(local.size() - suffix.size()) != suffix) continue;
        if (auto pid = pid_field(fields.back())) add_once(pids, *pid);
    }
    return pids;
}

}  // namespace zor::platform
