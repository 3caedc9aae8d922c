/*
 * Turns UTF-8 bytes into code points and file paths into UTF-8 text and back. The two decoders and
 * the backward lookup rest on one step that checks the sequence at the front of a view and returns
 * its length, with 0 as the sign of failure.
 */
#include "utf8.h"

#include <utf8cpp/utf8.h>

namespace zor::text {

std::size_t next_code_point(std::string_view s, char32_t& out) noexcept {
    auto it = s.begin();
    utf8::uint32_t cp = 0;
    if (s.empty() || utf8::internal::validate_next(it, s.end(), cp) != utf8::internal::UTF8_OK) return 0;
    out = static_cast<char32_t>(cp);
    return static_cast<std::size_t>(it - s.begin());
}

std::size_t last_code_point(std::string_view s, char32_t& out) noexcept {
    // A code point is at most four bytes long: try the four possible starts, shortest first.
    for (std::size_t n = 1; n <= 4 && n <= s.size(); ++n) {
        char32_t cp = 0;
        // The length must equal n, or the match is an earlier character with a stray tail: for
        // "a\xB0", n = 2 decodes 'a' with length 1 and is refused.
        if (next_code_point(s.substr(s.size() - n), cp) == n) {
            out = cp;
            return n;
        }
    }
    return 0;
}

std::optional<std::u32string> decode(std::string_view s) {
    std::u32string out;
    // Bytes are an upper bound for code points, so the loop does not reallocate.
    out.reserve(s.size());
    while (!s.empty()) {
        char32_t cp = 0;
        std::size_t n = next_code_point(s, cp);
        if (n == 0) return std::nullopt;
        out += cp;
        s.remove_prefix(n);
    }
    return out;
}

bool is_valid(std::string_view s) noexcept { return utf8::is_valid(s.begin(), s.end()); }

std::u32string decode_lenient(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    while (!s.empty()) {
        char32_t cp = 0;
        std::size_t n = next_code_point(s, cp);
        if (n == 0) {
            // The unsigned cast keeps 0xE9 as U+00E9 where char is signed; n = 1 keeps the loop
            // moving.
            cp = static_cast<unsigned char>(s.front());
            n = 1;
        }
        out += cp;
        s.remove_prefix(n);
    }
    return out;
}

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace zor::text
