/*
 * Breaks a run of measured glyphs into lines and gives each a baseline, in two passes. The text is
 * first cut at line feeds and each piece is wrapped to the box width, with all lines collected.
 * Baselines are then assigned from the top until one passes the bottom edge. The box's left edge
 * counts only towards the width, so placing lines horizontally is left to the caller.
 */
#include "fonts/font_layout.h"

#include <cstddef>

namespace zor::engine {

namespace {

bool is_space(const box_glyph& g) { return g.unicode == U' '; }

// Splits one paragraph (no line feeds) into lines no wider than width.
void break_paragraph(const std::vector<box_glyph>& text, std::size_t begin, std::size_t end, double width,
                     std::vector<std::vector<box_glyph>>& lines) {
    if (begin == end) {
        lines.emplace_back();
        return;
    }
    std::size_t start = begin;
    while (start < end) {
        double used = 0;
        std::size_t k = start;
        std::size_t last_break = end;  // a space that follows something other than spaces
        bool seen_word = false;
        for (; k < end; ++k) {
            // Noted before the width test, so a space that itself overflows still counts as a
            // break: "aaa bbb" at width 3 stops on the space and gives "aaa" and "bbb".
            if (is_space(text[k]) && seen_word) last_break = k;
            if (!is_space(text[k])) seen_word = true;
            // k > start lets the first glyph through however wide it is; without it a glyph wider
            // than the box would leave start unmoved and the loop would not end.
            if (used + text[k].advance > width && k > start) break;
            used += text[k].advance;
        }
        std::size_t line_end = k;
        std::size_t next = k;
        if (k < end) {
            if (last_break != end) {
                line_end = last_break;
                next = last_break;
            }
            while (line_end > start && is_space(text[line_end - 1])) --line_end;
            while (next < end && is_space(text[next])) ++next;
        }
        lines.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(start),
                           text.begin() + static_cast<std::ptrdiff_t>(line_end));
        start = next;
    }
}

}  // namespace

std::vector<box_line> lay_out_in_box(const std::vector<box_glyph>& text, const text_box& box,
                                     double first_baseline, double line_height) {
    const double width = box.right - box.left;
    std::vector<std::vector<box_glyph>> lines;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool at_end = i == text.size();
        if (at_end || text[i].unicode == U'\n') {
            // The end of the text acts as a closing line feed. For "ab\n" the feed at 2 sets begin
            // to 3, and the end at 3 then adds no empty line.
            if (!(at_end && begin == i && i > 0 && text[i - 1].unicode == U'\n')) {
                if (!(at_end && text.empty())) break_paragraph(text, begin, i, width, lines);
            }
            begin = i + 1;
        }
    }

    std::vector<box_line> out;
    double baseline = box.top + first_baseline;
    for (auto& glyphs : lines) {
        if (baseline > box.bottom) break;
        out.push_back({baseline, std::move(glyphs)});
        baseline += line_height;
    }
    return out;
}

}  // namespace zor::engine
