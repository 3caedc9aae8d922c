#include "legal/legal_fit.h"

#include <algorithm>
#include <limits>

namespace zor::engine {

namespace {

// Half a point between the sizes tried below 11 pt.
constexpr double SIZE_STEP = 0.5;
// The growth of the page is searched to a thousandth of its size.
constexpr double GROWTH_PRECISION = 0.001;

std::vector<box_glyph> at_size(const std::vector<box_glyph>& body, double size) {
    std::vector<box_glyph> sized = body;
    for (auto& g : sized) g.advance *= size;
    return sized;
}

// The body laid out at size on a page of width by height, and whether every line of it is there.
struct attempt {
    std::vector<box_line> lines;
    bool whole = false;
};

attempt lay_out(const std::vector<box_glyph>& body, double width, double height, double size) {
    const auto glyphs = at_size(body, size);
    text_box unbounded = legal_body_box(width, height);
    const double bottom = unbounded.bottom;
    unbounded.bottom = std::numeric_limits<double>::infinity();
    attempt a;
    a.lines = lay_out_in_box(glyphs, unbounded, size, size * LEGAL_LEADING);
    a.whole = a.lines.empty() || a.lines.back().baseline <= bottom;
    if (!a.whole)
        a.lines.erase(std::find_if(a.lines.begin(), a.lines.end(), [&](const box_line& l) { return l.baseline > bottom; }),
                      a.lines.end());
    return a;
}

legal_fit fitted(double width, double height, double size, attempt a) {
    return {width, height, size, std::move(a.lines)};
}

}  // namespace

text_box legal_body_box(double width, double height) { return {40, 80, width - 40, height - 48}; }

legal_fit fit_legal_body(const std::vector<box_glyph>& body, double width, double height, bool may_grow) {
    // Sizes from 11 pt down, counted in half points so that every size is exact.
    const int steps = static_cast<int>((LEGAL_BODY_SIZE - LEGAL_BODY_FLOOR) / SIZE_STEP);
    for (int k = 0; k <= steps; ++k) {
        const double size = LEGAL_BODY_SIZE - k * SIZE_STEP;
        attempt a = lay_out(body, width, height, size);
        if (a.whole) return fitted(width, height, size, std::move(a));
    }
    const double longer = std::max(width, height);
    const double most = longer > 0 ? LEGAL_PAGE_MAX_SIDE / longer : 1;
    if (!may_grow || most <= 1) return fitted(width, height, LEGAL_BODY_FLOOR, lay_out(body, width, height, LEGAL_BODY_FLOOR));
    attempt largest = lay_out(body, width * most, height * most, LEGAL_BODY_FLOOR);
    if (!largest.whole) return fitted(width * most, height * most, LEGAL_BODY_FLOOR, std::move(largest));
    // A wider and taller box never needs more lines, so the growth that fits is found by halving
    // the interval between one that does not (lo) and one that does (hi).
    double lo = 1, hi = most;
    while (hi - lo > GROWTH_PRECISION) {
        const double mid = (lo + hi) / 2;
        (lay_out(body, width * mid, height * mid, LEGAL_BODY_FLOOR).whole ? hi : lo) = mid;
    }
    return fitted(width * hi, height * hi, LEGAL_BODY_FLOOR, lay_out(body, width * hi, height * hi, LEGAL_BODY_FLOOR));
}

}  // namespace zor::engine
