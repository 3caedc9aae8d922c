#include "fonts/font_search.h"

#include <system_error>

#include "platform.h"

namespace zor::engine {

std::vector<std::filesystem::path> body_font_candidates(const std::filesystem::path& executable,
                                                        const std::optional<std::filesystem::path>& home) {
    std::vector<std::filesystem::path> candidates;
    const std::filesystem::path bundle = executable.parent_path();
    candidates.push_back(bundle.parent_path() / "larkpress" / "fonts" / "Pretendard-Regular.ttf");
    if (home && !home->empty()) candidates.push_back(*home / "Library" / "Fonts" / "Pretendard-Regular.ttf");
    candidates.emplace_back("/System/Library/Fonts/Supplemental/AppleGothic.ttf");
    return candidates;
}

std::optional<std::filesystem::path> find_body_font() {
    std::filesystem::path executable;
    try {
        executable = platform::executable_path();
    } catch (const platform::platform_error&) {
        // Without its own location the engine still finds the other two candidates.
    }
    for (const auto& candidate : body_font_candidates(executable, platform::home_dir())) {
        std::error_code ec;
        if (!executable.empty() || candidate.is_absolute())
            if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    // Linux has none of the candidates; a Korean reader there has a Hangul face installed, which
    // sits better beside Helvetica than MuPDF's built-in serif one.
    return installed_hangul_sans_font();
}

}  // namespace zor::engine
