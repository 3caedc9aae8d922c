/*
 * Reads one code point, taking its length and top bits from the first byte.
 */
#include "utf8.h"

namespace zor::engine {

std::size_t decode_utf8(std::string_view s, char32_t& out) noexcept {
    if (s.empty()) return 0;
    auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || s.size() < len) return 0;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        // For EA B0 80, c goes 0xA, 0x2B0, 0xAC00: a continuation byte supplies six low bits.
        c = (c << 6) | (b & 0x3F);
    }
    out = c;
    return len;
}

}  // namespace zor::engine
