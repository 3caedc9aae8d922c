// The diagonal text stamp: the mark repeated over a page in a grid of copies at 45 degrees,
// rising to the right, faint grey and translucent, written as real text in Helvetica-Bold
// (referenced by name, never embedded). Geometry is in PDF points, origin bottom-left, y up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zor::engine {

// The resource names the stamp's content uses for its one font and its one graphics state.
inline constexpr std::string_view STAMP_FONT_NAME = "F1";
inline constexpr std::string_view STAMP_GSTATE_NAME = "GS1";

struct stamp_centre {
    int i = 0, j = 0;  // row (across the text) and column (along the text) of the grid
    double cx = 0, cy = 0;
};

// Every quantity of one stamp, derived from its inputs in double precision.
struct stamp_layout {
    double width = 0, height = 0;
    std::string text;  // UTF-8, the mark as drawn: DEFAULT_MARK for an empty input, trimmed
    std::string encoded;  // text in WinAnsiEncoding, one byte per character
    double fontsize = 0, opacity = 0, gray = 0;
    double text_w = 0, along_gap = 0, perp_gap = 0, diag = 0, pad = 0;
    int n_perp = 0, n_along = 0;
    std::vector<stamp_centre> centres;  // the copies drawn, in drawing order
};

// The derived quantities and, when with_centres, the copies that pass the culling test.
stamp_layout layout_diagonal_stamp(double width, double height, std::string_view text, double fontsize,
                                   double opacity, double step, bool with_centres = true);

// The text in WinAnsiEncoding. Helvetica-Bold, the only font of the stamp, has glyphs for
// WinAnsi only: every other character (Hangul, for one) is drawn and measured as "?", so a
// mark in another script still shows where each of its characters stands.
std::string to_win_ansi(std::string_view utf8);

// Advance width of WinAnsi-encoded text in Helvetica-Bold, in thousandths of the font size,
// from the font's published metrics, without kerning.
int helvetica_bold_width(std::string_view win_ansi);

// The stamp page's content stream. It selects /F1 and /GS1 of its resources once, then draws
// every copy inside its own q/Q pair.
std::string stamp_content(const stamp_layout& layout);

// The stamp as a complete one-page PDF (media box [0 0 width height]) held in memory, written by
// MuPDF: the content above, /F1 a Helvetica-Bold Type1 font by name, /GS1 an ExtGState whose /ca
// is the clamped opacity. Throws processing_failure when MuPDF fails.
std::string _make_diagonal_stamp_pdf(double width, double height, std::string_view text, double fontsize,
                                     double opacity, double step);

// A number for PDF content: at most four decimals, no trailing zeros, never locale-dependent.
std::string pdf_number(double v);

}  // namespace zor::engine
