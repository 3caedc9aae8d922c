// The glyphs of one page as MuPDF's structured text reads them: what the trace reader measures
// and what the content signatures of pages are made of.
#pragma once

#include <vector>

#include <mupdf/fitz.h>

namespace zor::engine {

// One glyph, in the page's displayed coordinates: points, origin at the top-left of the visible
// rectangle's bounds as MuPDF reports them, y down.
struct page_glyph {
    int c = 0;             // Unicode; a space MuPDF adds between words where there is none is 32 too
    double x = 0, y = 0;   // origin on the baseline
    double size = 0;       // font size as drawn, scaled by the page's transformation
    double dx = 1, dy = 0; // direction of the glyph's line, normalised
    double advance = 0;    // how far the glyph reaches along its baseline (its quad's lower edge)
};

struct page_glyphs {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the page's bounds as displayed
    std::vector<page_glyph> glyphs;          // in content order
};

// Reads page `index` (0-based) of a document open in MuPDF. Throws processing_failure carrying
// MuPDF's message when the page cannot be read.
page_glyphs read_page_glyphs(fz_context* ctx, fz_document* doc, int index);

}  // namespace zor::engine
