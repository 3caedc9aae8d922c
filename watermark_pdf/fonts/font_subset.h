// Cutting a TrueType or OpenType font down to the glyphs a document draws, so that embedding a
// Hangul font costs kilobytes instead of megabytes.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zor::engine {

struct font_subset {
    std::string sfnt;                   // the subset font file (TrueType or OpenType/CFF)
    std::string cff;                    // its bare 'CFF ' table when the outlines are CFF, else empty
    std::map<unsigned, unsigned> gids;  // glyph id in the original font -> glyph id in the subset
};

// Keeps glyph 0 (.notdef) and the given glyphs of face face_index of a font file (a collection
// has several faces), drops hinting and the layout tables that PDF text never uses. nullopt when
// the data is not a font HarfBuzz can subset.
std::optional<font_subset> subset_font(std::string_view font_file, unsigned face_index,
                                       const std::set<unsigned>& glyphs);

}  // namespace zor::engine
