// Text set into a rectangular box, line by line, the way the legal pages need it: from the top
// edge down, a new line at every line feed (empty lines kept), a line wider than the box continued
// on the next line at its last space, spaces at the start of a line kept as they are.
//
// Units are PDF points in page space with y growing downwards (MuPDF's page coordinates).
#pragma once

#include <vector>

namespace zor::engine {

// One character as a font will draw it. font and glyph are the caller's; the layout only reads
// unicode (to find spaces and line feeds) and advance (points).
struct box_glyph {
    int font = 0;
    unsigned glyph = 0;
    char32_t unicode = 0;
    double advance = 0;
};

struct box_line {
    double baseline = 0;  // y of the baseline
    std::vector<box_glyph> glyphs;
};

struct text_box {
    double left = 0, top = 0, right = 0, bottom = 0;
};

// Lays out text (line feeds included as glyphs with unicode U+000A; a final line feed ends the
// last line without opening another). The first baseline lies first_baseline below the top
// edge, each following one line_height further down. Every line starts at the left edge.
//
// A line breaks at its last space that fits; that space and the spaces after it are not drawn.
// A line without such a space (one word wider than the box) is broken after the last character
// that fits, and a single character wider than the box stands alone on its line.
//
// Overflow: text does not shrink and nothing is reported. Lines whose baseline would fall below
// the box's bottom edge are cut, with all the text after them.
std::vector<box_line> lay_out_in_box(const std::vector<box_glyph>& text, const text_box& box,
                                     double first_baseline, double line_height);

}  // namespace zor::engine
