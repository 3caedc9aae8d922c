// The fonts of the diagonal stamp within one document. The WinAnsi part of the mark is shown in
// standard Helvetica-Bold, referenced by name; every character Helvetica-Bold lacks comes from
// the same fallback chain as the legal pages' Helvetica header (font_embed.h): the body font
// when one is found (font_search.h), else MuPDF's built-in Korean font, else MuPDF's fallback
// for the character's script. Those fonts are embedded as subsets of the mark's glyphs with a
// ToUnicode map, so the mark stays text that extracts as the Unicode it was written from.
//
// All calls on the context's thread; failures throw processing_failure.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "mupdf/mupdf_boundary.h"
#include "stamp/diagonal_stamp.h"

namespace zor::engine {

struct stamp_fonts {
    std::vector<stamp_run> runs;                                // the drawn mark, font by font
    std::vector<std::pair<std::string, obj_ptr>> fallback;      // resource name ("F2", ...) -> font object of the document
};

// Splits the drawn mark (drawn_mark()) into runs and embeds into doc the fallback fonts it
// needs: none for a mark that is all WinAnsi, and then no font is searched for or loaded. The
// same mark gives the same runs in every document while the same fonts are found: a subset's
// codes depend only on the font and the glyphs it keeps.
stamp_fonts embed_stamp_fonts(fz_context* ctx, pdf_document* doc, std::string_view drawn);

// Puts the fallback fonts into the /Font dictionary of resources (which must have one).
void add_fallback_fonts(fz_context* ctx, pdf_obj* resources, const stamp_fonts& fonts);

}  // namespace zor::engine
