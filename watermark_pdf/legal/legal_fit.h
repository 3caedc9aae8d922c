// How the notice is fitted onto the legal pages. The body is set at 11 pt wherever it fits whole,
// so every page on which it always fitted (A4, Letter, A5 portrait) is laid out as it always was.
// Where it does not fit, the body is set smaller, in half points, down to 6 pt; where even 6 pt
// does not fit (slides, cards, very small pages), the legal pages are made larger, with the first
// page's proportions, to the smallest size on which the body fits whole at 6 pt. The licensee,
// order and date lines are never what is cut off.
//
// Units are points in page space (y down from the top edge), in the legal page's own units: a
// page with a /UserUnit is measured in that unit. Pure; no MuPDF.
#pragma once

#include <vector>

#include "fonts/font_layout.h"

namespace zor::engine {

inline constexpr double LEGAL_BODY_SIZE = 11;
inline constexpr double LEGAL_BODY_FLOOR = 6;
// One leading for every font, 120 % of the size: the notice takes the same room whichever font
// sets it, and the combined Korean and English notice fits an A4 page whole.
inline constexpr double LEGAL_LEADING = 1.2;
// PDF's largest page side; the legal pages never grow past it.
inline constexpr double LEGAL_PAGE_MAX_SIDE = 14400;

// The box the body is set in on a legal page of width by height: (40, 80)-(width - 40, height - 48).
text_box legal_body_box(double width, double height);

struct legal_fit {
    double width = 0, height = 0;  // of the legal pages
    double body_size = LEGAL_BODY_SIZE;
    std::vector<box_line> body_lines;  // laid out at body_size in legal_body_box(width, height)
};

// Fits body (glyphs whose advances are for a size of 1 point) onto a page of width by height.
// With may_grow false the page keeps its size and, when the body does not fit even at the floor,
// the lines below the box are cut. With may_grow true the page grows instead, at most until its
// longer side is LEGAL_PAGE_MAX_SIDE (a page already that long does not grow), past which the
// lines below the box are cut.
legal_fit fit_legal_body(const std::vector<box_glyph>& body, double width, double height, bool may_grow);

}  // namespace zor::engine
