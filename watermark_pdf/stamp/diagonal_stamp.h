// The diagonal text stamp: the mark repeated over a page in a grid of copies at 45 degrees,
// rising to the right, faint grey and translucent, written as real text in Helvetica-Bold
// (referenced by name, never embedded). Geometry is in PDF points, origin bottom-left, y up.
//
// Helvetica-Bold can show WinAnsi only. A character outside that encoding (Hangul, for one) is
// drawn in a fallback font instead, embedded as a subset with a ToUnicode map (stamp_fonts.h):
// the mark becomes runs of text, each in one font, shown one after the other within each copy,
// and each run is measured in its own font, so centring and spacing count every glyph.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zor::engine {

// The resource names the stamp's content uses for its one font and its one graphics state.
inline constexpr std::string_view STAMP_FONT_NAME = "F1";
inline constexpr std::string_view STAMP_GSTATE_NAME = "GS1";

// One stretch of the mark drawn in one font.
struct stamp_run {
    int font = 0;       // 0: Helvetica-Bold; n > 0: the mark's n-th fallback font
    std::string codes;  // the string shown: WinAnsi bytes, or big-endian two-byte codes of a fallback font
    int width = 0;      // advance, thousandths of the font size
};

// A character that Helvetica-Bold lacks as its fallback font draws it.
struct fallback_char {
    int font = 1;       // n > 0, as in stamp_run
    unsigned code = 0;  // two-byte code in that font
    int width = 0;      // advance, thousandths of the font size
};
using fallback_lookup = std::function<fallback_char(char32_t)>;

// The resource name of a stamp font: STAMP_FONT_NAME for Helvetica-Bold, "F2", "F3", ... for
// the fallback fonts.
std::string stamp_font_name(int font);

// The mark as drawn: DEFAULT_MARK for an empty input, trimmed.
std::string drawn_mark(std::string_view text);

// Splits the drawn mark into runs: WinAnsi characters in Helvetica-Bold, control characters as
// blanks, every other character from fallback. Without a fallback those stand in as "?".
std::vector<stamp_run> stamp_runs(std::string_view drawn, const fallback_lookup& fallback = nullptr);

// True when every character of the drawn mark is in Helvetica-Bold's encoding, so the mark
// needs no fallback font.
bool all_win_ansi(std::string_view drawn);

struct stamp_centre {
    int i = 0, j = 0;  // row (across the text) and column (along the text) of the grid
    double cx = 0, cy = 0;
    double shift = 0;  // points the copy is moved along its baseline; 0 in the plain stamp
};

// What a stamp may differ in from the plain stamp without looking different.
struct stamp_variation {
    // The copies turn 0.0004 of a degree short of 45, so that text extractors, which
    // sort text into horizontal and vertical reading directions and cannot tell an exact
    // diagonal apart, read the mark as horizontal text instead of text reading upwards. Set on
    // pages whose own text reads upwards as displayed more than to the right (a page turned by
    // 270 degrees, a table set sideways), where the mark's glyphs would otherwise join the
    // page's lines and words.
    bool shy_of_diagonal = false;
    // Points each copy is moved along its baseline, by row and column of the grid; null: none.
    std::function<double(int i, int j)> shift;
    // A short text drawn once, small, in the stamp's colour, between the rows next to the centre
    // copy; empty: none.
    std::string code;
};

// Size of the short code's letters, in points.
inline constexpr double STAMP_CODE_FONTSIZE = 6;

// Every quantity of one stamp, derived from its inputs in double precision.
struct stamp_layout {
    double width = 0, height = 0;
    std::string text;  // UTF-8, the mark as drawn: DEFAULT_MARK for an empty input, trimmed
    std::vector<stamp_run> runs;  // text as drawn, font by font
    double fontsize = 0, opacity = 0, gray = 0;
    double text_w = 0, along_gap = 0, perp_gap = 0, diag = 0, pad = 0;
    int n_perp = 0, n_along = 0;
    std::vector<stamp_centre> centres;  // the copies drawn, in drawing order
    bool shy_of_diagonal = false;       // as in stamp_variation
    std::string code;                   // WinAnsi, as in stamp_variation
};

// Positions a stamp's grid may have. Pages beyond A0 are stamped at a larger scale
// (stamp_scale.h), so only a page of extreme proportions (a strip millions of points long) or of
// no finite size comes near it.
inline constexpr double MAX_STAMP_GRID = 4'000'000;

// The derived quantities and, when with_centres, the copies that pass the culling test. runs
// are the drawn mark split by stamp_runs(); when null the text is split without a fallback.
// On a page larger than A0 fontsize, text_w, along_gap, perp_gap and pad are those of the
// clamped inputs times stamp_scale(width, height).
// Throws processing_failure for a page whose grid would have more than MAX_STAMP_GRID positions.
stamp_layout layout_diagonal_stamp(double width, double height, std::string_view text, double fontsize,
                                   double opacity, double step, bool with_centres = true,
                                   const std::vector<stamp_run>* runs = nullptr,
                                   const stamp_variation* variation = nullptr);

// The text in WinAnsiEncoding, "?" for each character the encoding lacks.
std::string to_win_ansi(std::string_view utf8);

// Advance width of WinAnsi-encoded text in Helvetica-Bold, in thousandths of the font size,
// from the font's published metrics, without kerning.
int helvetica_bold_width(std::string_view win_ansi);

// The stamp page's content stream. It selects /F1 and /GS1 of its resources once, then draws
// every copy inside its own q/Q pair, placed by one text matrix: the absolute origin of its
// first glyph and the 45-degree turn. A copy that switches to a fallback font does so inside
// that pair, so the next copy starts in /F1 again.
std::string stamp_content(const stamp_layout& layout);

// The stamp as a complete one-page PDF (media box [0 0 width height]) held in memory, written by
// MuPDF: the content above, /F1 a Helvetica-Bold Type1 font by name, the fallback fonts the mark
// needs embedded (stamp_fonts.h), /GS1 an ExtGState whose /ca is the clamped opacity. Throws
// processing_failure when MuPDF fails.
std::string _make_diagonal_stamp_pdf(double width, double height, std::string_view text, double fontsize,
                                     double opacity, double step, const stamp_variation* variation = nullptr);

}  // namespace zor::engine
