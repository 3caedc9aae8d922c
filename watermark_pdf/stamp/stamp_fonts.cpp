#include "stamp/stamp_fonts.h"

#include <cmath>

#include "fonts/font_embed.h"
#include "fonts/font_search.h"

namespace zor::engine {

stamp_fonts embed_stamp_fonts(fz_context* ctx, pdf_document* doc, std::string_view drawn) {
    stamp_fonts out;
    if (all_win_ansi(drawn)) {
        out.runs = stamp_runs(drawn);
        return out;
    }
    text_fonts fonts(ctx, find_body_font());
    // The codes of a subset are known only once it is embedded: the glyphs are picked first,
    // then the runs are made from them.
    std::vector<box_glyph> glyphs;
    stamp_runs(drawn, [&](char32_t u) {
        glyphs.push_back(fonts.fallback_glyph(u, 1));
        return fallback_char{};
    });
    fonts.embed(doc);
    std::size_t next = 0;
    out.runs = stamp_runs(drawn, [&](char32_t) {
        const box_glyph& g = glyphs[next++];
        // Rounded as the font's /W entry is, so each run ends where the reader draws its end.
        const int width = static_cast<int>(std::lround(static_cast<float>(g.advance) * 1000));
        return fallback_char{g.font + 1, fonts.code_of(g), width};
    });
    const auto& resources = fonts.resources();
    for (std::size_t i = 0; i < resources.size(); ++i) {
        pdf_obj* ref = resources[i].second;
        guarded(ctx, [&] { pdf_keep_obj(ctx, ref); });
        out.fallback.emplace_back(stamp_font_name(static_cast<int>(i) + 1), own(ctx, ref));
    }
    return out;
}

void add_fallback_fonts(fz_context* ctx, pdf_obj* resources, const stamp_fonts& fonts) {
    for (const auto& [name, font] : fonts.fallback) {
        const char* key = name.c_str();
        pdf_obj* value = font.get();
        guarded(ctx, [&] { pdf_dict_puts(ctx, pdf_dict_get(ctx, resources, PDF_NAME(Font)), key, value); });
    }
}

}  // namespace zor::engine
