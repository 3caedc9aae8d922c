// Where the legal pages' body font comes from: the first of three font files that exists.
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

// The first candidate that exists for this process, tested for existence only (nothing is
// opened); nullopt when there is none, and the body is set in standard Helvetica.
std::optional<std::filesystem::path> find_body_font();

}  // namespace zor::engine
