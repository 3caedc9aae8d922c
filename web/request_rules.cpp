#include "request_rules.h"

#include <charconv>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "copy_names.h"
#include "job.h"
#include "job_inputs.h"
#include "random.h"
#include "utf8.h"

namespace zor::web {

namespace {

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_plain_name_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-' || c == '~';
}

// attr-char of RFC 5987: the bytes that stay unencoded in an extended parameter.
bool is_attr_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// n lower-case hexadecimal digits, as new_job_id and the engine's temporary tags write them.
bool is_lower_hex(std::string_view s, std::size_t n) {
    return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

bool accepted_upload_name(std::string_view client_filename) {
    return !client_filename.empty() && ascii_lower(client_filename).ends_with(".pdf");
}

std::string safe_name(std::string_view client_filename) {
    // A NUL would end the name at the OS, and bytes that are not UTF-8 could neither be named back
    // in the JSON answer nor become a Windows path: each is made "_" before anything else.
    std::string text;
    for (std::size_t i = 0; i < client_filename.size();) {
        char32_t ignored = 0;
        std::size_t n = client_filename[i] == '\0' ? 0 : zor::text::next_code_point(client_filename.substr(i), ignored);
        if (n == 0) {
            text += '_';
            ++i;
        } else {
            text += client_filename.substr(i, n);
            i += n;
        }
    }
    std::string out = zor::text::utf8_of(zor::text::path_from_utf8(text).filename());
    for (char& c : out)
        if (c == ' ') c = '_';
    return out;
}

std::string output_name(std::string_view safe) {
    return std::string(engine::stem_of(safe)) + std::string(engine::WEB_POLICY.output_suffix);
}

std::string new_job_id() {
    static constexpr char hex[] = "0123456789abcdef";
    std::string bytes = platform::random_bytes(6);
    std::string id;
    for (unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return id;
}

std::string upload_part_name(std::string_view job) {
    std::string name = ".";
    name += job;
    return name += ".part";
}

bool is_upload_part_name(std::string_view name) {
    return name.size() == 1 + 12 + 5 && name.starts_with('.') && name.ends_with(".part") &&
           is_lower_hex(name.substr(1, 12), 12);
}

bool is_output_temporary_name(std::string_view name) {
    const std::string out_end = std::string(engine::WEB_POLICY.output_suffix) + ".";
    constexpr std::size_t tag = 16, job = 12;
    if (!name.starts_with('.') || !name.ends_with(".tmp") || name.size() < 1 + tag + 4 ||
        !is_lower_hex(name.substr(name.size() - 4 - tag, tag), tag))
        return false;
    std::string_view stored = name.substr(1, name.size() - 1 - tag - 4);  // "{job}_{out_name}."
    // A traced copy is saved by the engine beside its own pending name, itself of this form.
    if (stored.starts_with('.')) return stored.size() > 1 && is_output_temporary_name(stored.substr(0, stored.size() - 1));
    return stored.size() >= job + 1 + out_end.size() && stored.ends_with(out_end) && is_lower_hex(stored.substr(0, job), job) &&
           stored[job] == '_';
}

bool legal_switch_on(std::string_view value) {
    std::string v = ascii_lower(value);
    return v == "true" || v == "1" || v == "on" || v == "yes";
}

std::optional<double> parse_number(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string attachment_disposition(std::string_view stored_name) {
    auto underscore = stored_name.find('_');
    return attachment_named(underscore == std::string_view::npos ? stored_name : stored_name.substr(underscore + 1));
}

std::string save_as_name(std::string_view safe, std::string_view order) {
    if (order.empty()) return output_name(safe);
    // An order of any length still leaves the stem and the suffix room in a file name.
    const std::string part(engine::utf8_prefix(engine::file_name_part(order), 80));
    const std::string stem(engine::utf8_prefix(engine::stem_of(safe), 140));
    return stem + "_" + part + std::string(engine::WEB_POLICY.output_suffix);
}

std::optional<std::string> offered_name(std::string_view asked, std::string_view stored_name) {
    const std::string_view ext = engine::extension_of(stored_name);
    if (asked.empty() || asked.size() > engine::MAX_FILE_NAME_BYTES || ext.empty() ||
        engine::file_name_part(asked) != asked || engine::stem_of(asked).empty() ||
        ascii_lower(engine::extension_of(asked)) != ascii_lower(ext))
        return std::nullopt;
    return std::string(asked);
}

std::string attachment_named(std::string_view name) {
    bool plain = !name.empty();
    for (unsigned char c : name) plain = plain && is_plain_name_char(c);
    if (plain) return "attachment; filename=\"" + std::string(name) + "\"";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : name) {
        if (is_attr_char(c)) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return "attachment; filename*=UTF-8''" + encoded;
}

namespace {

// The studio's own authority as clients write it: on port 80 browsers leave the port out.
bool names_this_studio(const std::string& authority, int port) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        // Formatted rather than concatenated: g++ 12 mistakes `host + (":" + ...)` for an
        // overlapping copy and warns (-Wrestrict).
        if (authority == fmt::format("{}:{}", host, port)) return true;
        if (port == 80 && authority == host) return true;
    }
    return false;
}

}  // namespace

bool allowed_host(std::string_view host, int port) { return names_this_studio(ascii_lower(host), port); }

bool allowed_origin(std::string_view origin, int port) {
    std::string o = ascii_lower(origin);
    const std::string scheme = "http://";
    return o.rfind(scheme, 0) == 0 && names_this_studio(o.substr(scheme.size()), port);
}

}  // namespace zor::web
