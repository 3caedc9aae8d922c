// Where the legal pages' body font comes from: the first of three font files that exists, else a
// Hangul sans-serif face installed on the system.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace zor::engine {

// The body font candidates in search order: "larkpress/fonts/Pretendard-Regular.ttf" beside the
// engine's bundle directory (the folder of the running executable, links resolved), then
// "Library/Fonts/Pretendard-Regular.ttf" below the home directory (skipped without one), then
// "/System/Library/Fonts/Supplemental/AppleGothic.ttf".
std::vector<std::filesystem::path> body_font_candidates(const std::filesystem::path& executable,
                                                        const std::optional<std::filesystem::path>& home);

// The installed face that fontconfig matches best for "sans-serif:lang=ko" and that has Hangul,
// as the first face of its file (Linux; other systems have none to offer). nullopt when there is
// none. Never throws.
std::optional<std::filesystem::path> installed_hangul_sans_font();

// The first candidate that exists for this process, tested for existence only (nothing is
// opened), else installed_hangul_sans_font(); nullopt when there is neither, and the body is set
// in the built-in fonts.
std::optional<std::filesystem::path> find_body_font();

}  // namespace zor::engine
