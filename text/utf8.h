// UTF-8 text: the one decoder of the studio (every front end, the engine and install mode), and
// paths as UTF-8 text. Well-formed means Unicode's table of well-formed byte sequences: no
// overlong forms, no surrogates, nothing above U+10FFFF. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zor::text {

// The length in bytes of the well-formed sequence at the start of s, its code point in out;
// 0 (out untouched) when s is empty or does not start with one.
std::size_t next_code_point(std::string_view s, char32_t& out) noexcept;

// The length in bytes of the last code point of s when s ends in a well-formed sequence (its code
// point in out); 0 otherwise.
std::size_t last_code_point(std::string_view s, char32_t& out) noexcept;

// Every code point of well-formed text; nullopt when any byte is not part of a well-formed sequence.
std::optional<std::u32string> decode(std::string_view s);
bool is_valid(std::string_view s) noexcept;

// Every code point of the text, each byte that starts no well-formed sequence standing for itself
// (read as Latin-1), so that nothing of a damaged value is lost when it is shown.
std::u32string decode_lenient(std::string_view s);

// A path as UTF-8 text, and back: the bytes on POSIX, converted from and to UTF-16 on Windows.
std::string utf8_of(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace zor::text
