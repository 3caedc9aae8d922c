// UTF-8 decoding shared by the engine's text rules.
#pragma once

#include <cstddef>
#include <string_view>

namespace zor::engine {

// Decodes the well-formed UTF-8 sequence at the start of s into out and returns its length in
// bytes; returns 0 (out untouched) when s is empty or does not start with one.
std::size_t decode_utf8(std::string_view s, char32_t& out) noexcept;

}  // namespace zor::engine
