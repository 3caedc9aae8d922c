#include "job_inputs.h"

#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "utf8.h"

namespace zor::engine {

std::string_view extension_of(std::string_view filename) {
    // Only the last path component counts, and leading dots belong to the name (".pdf" is a
    // hidden file called ".pdf", not an empty name with a PDF extension).
    auto slash = filename.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
    auto first = name.find_first_not_of('.');
    if (first == std::string_view::npos) return {};
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot < first) return {};
    return name.substr(dot);
}

std::string_view stem_of(std::string_view filename) {
    return filename.substr(0, filename.size() - extension_of(filename).size());
}

bool has_pdf_extension(std::string_view filename) {
    auto ext = extension_of(filename);
    if (ext.size() != 4) return false;
    constexpr std::string_view want = ".pdf";
    for (size_t i = 0; i < 4; ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

namespace {

// The code points with the Unicode White_Space property.
bool is_unicode_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

std::string trim_white_space(std::string_view text) {
    char32_t c = 0;
    for (size_t n; (n = zor::text::next_code_point(text, c)) != 0 && is_unicode_space(c);) text.remove_prefix(n);
    for (size_t n; (n = zor::text::last_code_point(text, c)) != 0 && is_unicode_space(c);) text.remove_suffix(n);
    return std::string(text);
}

std::string today_local_date() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    {
        // std::localtime is the portable call but shares one buffer; copy it out under a lock
        // because the web service runs jobs on several threads.
        static std::mutex buffer_lock;
        std::lock_guard<std::mutex> hold(buffer_lock);
        local = *std::localtime(&now);
    }
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace zor::engine
