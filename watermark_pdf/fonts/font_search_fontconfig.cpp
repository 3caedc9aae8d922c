// Linux: the installed fonts are known to fontconfig.
#include <fontconfig/fontconfig.h>

#include <memory>
#include <system_error>

#include "fonts/font_search.h"

namespace zor::engine {

namespace {

struct config_deleter {
    void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct pattern_deleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct font_set_deleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

// The font loader reads the first face of a file, so a face deeper in a collection does not count.
bool usable(FcPattern* font) {
    FcChar8* file = nullptr;
    int index = 0;
    FcBool outline = FcFalse;
    FcCharSet* chars = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return false;
    if (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch && index != 0) return false;
    if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) return false;
    // A face that fontconfig offers for Korean may still lack Hangul (the best match when none
    // is installed): the notice's syllables must be there, first and last.
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch || !chars) return false;
    if (!FcCharSetHasChar(chars, 0xAC00) || !FcCharSetHasChar(chars, 0xD7A3)) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(reinterpret_cast<const char*>(file), ec);
}

}  // namespace

std::optional<std::filesystem::path> installed_hangul_sans_font() {
    // A configuration of its own for each search: the engine keeps nothing between jobs, and
    // FONTCONFIG_FILE is read afresh.
    std::unique_ptr<FcConfig, config_deleter> config(FcInitLoadConfigAndFonts());
    if (!config) return std::nullopt;
    std::unique_ptr<FcPattern, pattern_deleter> pattern(FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=ko")));
    if (!pattern) return std::nullopt;
    FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcFontSet, font_set_deleter> fonts(FcFontSort(config.get(), pattern.get(), FcFalse, nullptr, &result));
    if (!fonts) return std::nullopt;
    for (int i = 0; i < fonts->nfont; ++i) {
        if (!usable(fonts->fonts[i])) continue;
        FcChar8* file = nullptr;
        FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file);
        return std::filesystem::path(reinterpret_cast<const char*>(file));
    }
    return std::nullopt;
}

}  // namespace zor::engine
