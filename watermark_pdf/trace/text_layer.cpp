#include "trace/text_layer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "pdf_number.h"

namespace zor::engine {

namespace {

bool blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xA0 || c == 0x2002 || c == 0x2009; }

// A glyph in coordinates where its line runs along +x.
struct placed {
    int c = 0;
    double x = 0, y = 0, size = 0, advance = 0;
};

struct cluster {
    text_unit unit;
    double top = 0, bottom = 0;  // the highest and lowest baselines in it
    bool columns = false;        // set in columns: a wide gap inside, or a unit beside it
    std::vector<std::pair<double, double>> gaps;  // between inked glyphs a word space or more apart
    // Runs of inked glyphs with no gap wider than COLUMN_GAP font sizes: the pieces an extractor
    // may set apart as blocks of their own (a list's term and its description on one baseline).
    std::vector<std::pair<double, double>> pieces;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

uint32_t characters_hash(const std::vector<placed>& line) {
    // FNV-1a over the code points, folded to 32 bits, as the page signatures.
    uint64_t h = 1469598103934665603ull;
    for (const placed& g : line) {
        if (blank(g.c)) continue;
        h ^= uint32_t(g.c);
        h *= 1099511628211ull;
    }
    return uint32_t(h ^ (h >> 32));
}

// Glyphs grouped into units by their baselines, top to bottom.
std::vector<cluster> clusters_of(std::vector<placed> glyphs) {
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const placed& a, const placed& b) { return a.y < b.y; });
    std::vector<cluster> out;
    for (size_t begin = 0; begin < glyphs.size();) {
        size_t end = begin + 1;
        while (end < glyphs.size() &&
               glyphs[end].y - glyphs[end - 1].y <= std::max(1.0, 0.6 * std::min(glyphs[end].size, glyphs[end - 1].size)))
            ++end;
        std::vector<placed> line(glyphs.begin() + long(begin), glyphs.begin() + long(end));
        begin = end;
        std::stable_sort(line.begin(), line.end(), [](const placed& a, const placed& b) { return a.x < b.x; });
        cluster k;
        double sum_y = 0;
        std::vector<double> sizes;
        k.top = k.bottom = line.front().y;
        k.unit.x0 = INFINITY;
        k.unit.x1 = -INFINITY;
        const placed* last_inked = nullptr;
        for (const placed& g : line) {
            sum_y += g.y;
            sizes.push_back(g.size);
            k.top = std::min(k.top, g.y);
            k.bottom = std::max(k.bottom, g.y);
            k.unit.x1 = std::max(k.unit.x1, g.x + g.advance);
            if (blank(g.c)) continue;
            ++k.unit.glyphs;
            k.unit.x0 = std::min(k.unit.x0, g.x);
            // Between inked glyphs: MuPDF's spaces span the gaps they stand for.
            if (last_inked) {
                const double gap = g.x - (last_inked->x + last_inked->advance);
                if (gap > COLUMN_GAP * g.size) k.columns = true;
                if (gap > 0.2 * g.size) k.gaps.push_back({last_inked->x + last_inked->advance, g.x});
                if (gap > COLUMN_GAP * g.size) k.pieces.push_back({g.x, g.x});
            } else {
                k.pieces.push_back({g.x, g.x});
            }
            k.pieces.back().second = g.x + g.advance;
            last_inked = &g;
        }
        if (!k.unit.glyphs) k.unit.x0 = line.front().x;
        k.unit.y = sum_y / double(line.size());
        k.unit.size = median(sizes);
        k.unit.hash = characters_hash(line);
        out.push_back(k);
    }
    return out;
}

std::vector<placed> horizontal_glyphs(const page_glyphs& page) {
    std::vector<placed> out;
    for (const page_glyph& g : page.glyphs)
        if (g.dx > 0.999 && std::fabs(g.dy) < 0.02 && std::isfinite(g.x) && std::isfinite(g.y) && g.size > 0)
            out.push_back({g.c, g.x - page.x0, g.y - page.y0, g.size, g.advance});
    return out;
}

// The unit whose baselines `y` belongs to: the nearest, within its font size.
int unit_at(const text_page_layout& layout, double y) {
    int best = -1;
    double best_d = INFINITY;
    for (size_t k = 0; k < layout.units.size(); ++k) {
        const double d = std::fabs(layout.units[k].y - y);
        if (d < best_d && d <= std::max(1.0, layout.units[k].size)) {
            best_d = d;
            best = int(k);
        }
    }
    return best;
}

// The units of glyphs that stand within STACKED_X along the baseline of an inked glyph of another
// baseline less than a font size away, or one and a half when either is set smaller than its
// line (a script: a fraction's parts stand further apart than their size). Lines set a font size
// or more apart (every line of a paragraph starts at the same x) are no stack.
std::vector<int> stacked_units(std::vector<placed> glyphs, const text_page_layout& layout) {
    glyphs.erase(std::remove_if(glyphs.begin(), glyphs.end(), [](const placed& g) { return blank(g.c); }), glyphs.end());
    std::sort(glyphs.begin(), glyphs.end(), [](const placed& a, const placed& b) { return a.x < b.x; });
    const auto script = [&](const placed& g) {
        const int unit = unit_at(layout, g.y);
        return unit >= 0 && g.size < 0.85 * layout.units[size_t(unit)].size;
    };
    std::set<int> out;
    for (size_t a = 0; a < glyphs.size(); ++a)
        for (size_t b = a + 1; b < glyphs.size() && glyphs[b].x - glyphs[a].x <= STACKED_X; ++b) {
            const double dy = std::fabs(glyphs[b].y - glyphs[a].y);
            const double reach = (script(glyphs[a]) || script(glyphs[b]) ? 1.5 : 1) * std::max(glyphs[a].size, glyphs[b].size);
            if (dy <= 0.5 || dy >= reach) continue;
            for (const placed* g : {&glyphs[a], &glyphs[b]})
                if (const int unit = unit_at(layout, g->y); unit >= 0) out.insert(unit);
        }
    return {out.begin(), out.end()};
}

// A number written shortest in PDF syntax: no trailing zeros, no zero before the point.
std::string decimal_text(std::int64_t units, int places) {
    while (places > 0 && units % 10 == 0) {
        units /= 10;
        --places;
    }
    if (units == 0) return "0";
    std::string digits = std::to_string(units < 0 ? -units : units);
    std::string out = units < 0 ? "-" : "";
    if (places == 0) return out + digits;
    if (int(digits.size()) <= places) digits.insert(0, size_t(places) - digits.size(), '0');
    const std::string whole = digits.substr(0, digits.size() - size_t(places));
    return out + whole + "." + digits.substr(digits.size() - size_t(places));
}

// An operand moved by `by` (its own space's units, rounded to four decimals), followed by `after`.
// The move is added to the digits the operand was written with, which stay as they were: a line
// placed from the moved one stands where it stood, to the last bit of whatever arithmetic a
// reader places it with, when the move is a sum of halves and quarters (TEXT_SHIFT in a space of
// points, the usual one).
std::string moved_number(const written_number& written, double value, double by, std::string_view after) {
    const std::int64_t by_units = std::llround(by * 10000);
    if (written.exact && written.places <= 6) {
        std::int64_t units = written.units;
        int places = written.places;
        for (; places < 4; ++places) units *= 10;
        std::int64_t moved = by_units;
        for (int p = 4; p < places; ++p) moved *= 10;
        return decimal_text(units + moved, places) + std::string(after);
    }
    return decimal_text(std::llround((value + double(by_units) / 10000) * 10000), 4) + std::string(after);
}

}  // namespace

text_page_layout text_layout_of(const page_glyphs& page) {
    text_page_layout layout;
    layout.width = page.x1 - page.x0;
    layout.height = page.y1 - page.y0;
    const std::vector<placed> glyphs = horizontal_glyphs(page);
    std::vector<cluster> units = clusters_of(glyphs);
    // Columns whose lines are not level with each other: a unit beside another at nearly the same
    // height, not above or below it.
    for (size_t q = 0; q < units.size(); ++q)
        for (size_t r = q + 1; r < units.size() && units[r].unit.y - units[q].unit.y <= 1.5 * std::max(units[q].unit.size, units[r].unit.size); ++r)
            if (units[q].unit.x1 <= units[r].unit.x0 || units[r].unit.x1 <= units[q].unit.x0)
                units[q].columns = units[r].columns = true;
    // Columns separated by single spaces (numbers or code set in a fixed-width font): a gap that
    // lines up with a gap of the next line above and of the next line below, however far.
    const auto aligned = [](const cluster& b, std::pair<double, double> gap) {
        for (const auto& [x0, x1] : b.gaps)
            if (std::min(x1, gap.second) - std::max(x0, gap.first) > 0.6 * std::min(x1 - x0, gap.second - gap.first)) return true;
        return false;
    };
    for (size_t q = 1; q + 1 < units.size(); ++q)
        for (const auto& gap : units[q].gaps)
            if (aligned(units[q - 1], gap) && aligned(units[q + 1], gap)) {
                units[q - 1].columns = units[q].columns = units[q + 1].columns = true;
                break;
            }
    // Lines whose distance lies near a distance at which extractors decide whether two lines are
    // one line, or one block: the two moving across opposite ways could cross it.
    std::vector<char> near_threshold(units.size(), 0);
    for (size_t q = 0; q < units.size(); ++q)
        for (size_t r = q + 1; r < units.size(); ++r) {
            const double d = units[r].unit.y - units[q].unit.y;
            if (d > 2 * std::max(units[q].unit.size, units[r].unit.size)) break;
            for (const double size : {units[q].unit.size, units[r].unit.size})
                for (const double threshold : {SAME_LINE, SAME_BLOCK})
                    if (std::fabs(d - threshold * size) <= 2 * TEXT_SHIFT + 0.05) near_threshold[q] = near_threshold[r] = 1;
        }
    // The lines the rules so far let move: enough glyphs to be read, not in columns nor near
    // them, and short of the page's edges (a line reaching within a move of the page's edge could
    // lose a glyph to the edge).
    std::vector<char> may_move(units.size(), 0);
    for (size_t q = 0; q < units.size(); ++q) {
        const cluster& k = units[q];
        bool may = k.unit.glyphs >= MIN_READ_GLYPHS && !k.columns && k.unit.x0 - TEXT_SHIFT > EDGE_MARGIN &&
                   k.unit.x1 + TEXT_SHIFT < layout.width - EDGE_MARGIN;
        for (size_t r = 0; may && r < units.size(); ++r)
            if (units[r].columns &&
                std::fabs(units[r].unit.y - k.unit.y) <= NEAR_COLUMNS * std::max(units[r].unit.size, k.unit.size))
                may = false;
        may_move[q] = may;
    }
    // Lines that begin or end within reach of where a piece of another line ends or begins,
    // however far above or below: pdftotext orders its blocks by whether their spans along the
    // baseline overlap (a block above another it overlaps is read first), and moves along could
    // make or break that overlap: two moves when the other line may move as well, one when it
    // stays. Two starts or two ends lined up are no matter: spans that begin together overlap
    // either way.
    std::vector<char> edge_to_edge(units.size(), 0);
    for (size_t q = 0; q < units.size(); ++q)
        for (size_t r = 0; may_move[q] && r < units.size() && !edge_to_edge[q]; ++r) {
            if (r == q) continue;
            const double reach = (may_move[r] ? 2 : 1) * TEXT_SHIFT + 0.05;
            for (const auto& [a0, a1] : units[q].pieces)
                for (const auto& [b0, b1] : units[r].pieces)
                    if (std::fabs(a0 - b1) <= reach || std::fabs(a1 - b0) <= reach) edge_to_edge[q] = 1;
        }
    for (size_t q = 0; q < units.size(); ++q) {
        cluster& k = units[q];
        k.unit.shifted = may_move[q] && !edge_to_edge[q];
        // Moved along its baseline only, where a move across could carry it into another band,
        // or across a distance at which an extractor joins it to its neighbour.
        k.unit.across = !near_threshold[q] &&
            std::floor((k.top - TEXT_SHIFT) / BASELINE_POOL) == std::floor((k.bottom + TEXT_SHIFT) / BASELINE_POOL);
        layout.units.push_back(k.unit);
    }
    layout.stacked = stacked_units(glyphs, layout);
    return layout;
}

std::vector<char> movable_units(const text_sites& sites, const text_page_layout& layout) {
    // The unit each site's shown text belongs to: one unit, or none that may move (-2).
    constexpr int NONE_YET = -1, MIXED = -2;
    std::vector<int> unit_of_site(sites.moves.size(), NONE_YET);
    std::vector<int> unit_of_shown(sites.shown.size());
    for (size_t k = 0; k < sites.shown.size(); ++k) {
        const shown_text& shown = sites.shown[k];
        const int unit = shown.movable ? unit_at(layout, shown.y) : MIXED;
        unit_of_shown[k] = unit;
        if (shown.site < 0) continue;
        int& u = unit_of_site[size_t(shown.site)];
        if (u == NONE_YET) u = unit < 0 ? MIXED : unit;
        else if (u != unit) u = MIXED;
    }
    std::vector<char> movable(layout.units.size(), 0);
    for (size_t k = 0; k < layout.units.size(); ++k) movable[k] = layout.units[k].shifted;
    // A text object that draws a stacked glyph moves none of its lines: each move would change
    // the arithmetic that places the glyph, by the last bits of its position.
    std::vector<int> block_of_site(sites.moves.size(), -1);
    for (size_t k = 0; k < sites.moves.size(); ++k)
        block_of_site[k] = sites.moves[k].starts_text || k == 0 ? int(k) : block_of_site[k - 1];
    std::set<int> pinned;
    for (size_t k = 0; k < sites.shown.size(); ++k) {
        const int unit = unit_of_shown[k], site = sites.shown[k].site;
        if (site >= 0 && unit >= 0 && std::binary_search(layout.stacked.begin(), layout.stacked.end(), unit))
            pinned.insert(block_of_site[size_t(site)]);
    }
    for (size_t k = 0; k < sites.shown.size(); ++k) {
        const int unit = unit_of_shown[k], site = sites.shown[k].site;
        if (site >= 0 && unit >= 0 && pinned.count(block_of_site[size_t(site)])) movable[size_t(unit)] = 0;
    }
    // A unit moves only when every site that places its text places nothing else.
    for (size_t k = 0; k < sites.shown.size(); ++k) {
        const int unit = unit_of_shown[k];
        if (unit < 0) continue;
        const int site = sites.shown[k].site;
        if (site < 0 || unit_of_site[size_t(site)] != unit) movable[size_t(unit)] = 0;
    }
    return movable;
}

std::vector<site_value> text_site_values(const text_sites& sites, const text_page_layout& layout,
                                         const symbol_source& symbol, int page) {
    const std::vector<char> movable = movable_units(sites, layout);
    // The unit whose text each site places, when it moves.
    std::vector<int> unit_of_site(sites.moves.size(), -1);
    std::vector<char> places_text(sites.moves.size(), 0);
    for (const shown_text& shown : sites.shown) {
        if (shown.site < 0) continue;
        places_text[size_t(shown.site)] = 1;
        const int unit = shown.movable ? unit_at(layout, shown.y) : -1;
        if (unit >= 0 && movable[size_t(unit)]) unit_of_site[size_t(shown.site)] = unit;
    }
    std::vector<site_value> out;
    double now_x = 0, now_y = 0;  // the offset the line matrix has, displayed points
    for (size_t k = 0; k < sites.moves.size(); ++k) {
        const move_site& site = sites.moves[k];
        if (site.starts_text) now_x = now_y = 0;
        double x = 0, y = 0;
        if (const int unit = unit_of_site[k]; unit >= 0) {
            x = TEXT_SHIFT * (symbol(TRACE_LAYER_TEXT_ALONG, page, unit) > 0 ? 1 : -1);
            if (layout.units[size_t(unit)].across) y = -TEXT_SHIFT * (symbol(TRACE_LAYER_TEXT_ACROSS, page, unit) > 0 ? 1 : -1);
        } else if (!places_text[k] && site.how != move_site::kind::line_matrix) {
            // A line placed and left without text: whatever it carries is undone later.
            x = now_x;
            y = now_y;
        }
        // A matrix is placed whole; the others move from where the line matrix is.
        const double dx = site.how == move_site::kind::line_matrix ? x : x - now_x;
        const double dy = site.how == move_site::kind::line_matrix ? y : y - now_y;
        now_x = x;
        now_y = y;
        if (dx == 0 && dy == 0) continue;
        const offset_map& m = site.to_operands;
        const double ox = dx * m.xx + dy * m.yx, oy = dx * m.xy + dy * m.yy;
        switch (site.how) {
        case move_site::kind::line_move:
            out.push_back({site.at, site.length,
                           moved_number(site.written[0], site.operands[0], ox, " ") +
                               moved_number(site.written[1], site.operands[1], oy, " Td")});
            break;
        case move_site::kind::line_matrix: {
            std::string text;
            for (int n = 0; n < 4; ++n) text += moved_number(site.written[n], site.operands[n], 0, " ");
            text += moved_number(site.written[4], site.operands[4], ox, " ") + moved_number(site.written[5], site.operands[5], oy, " Tm");
            out.push_back({site.at, site.length, std::move(text)});
            break;
        }
        case move_site::kind::insert:
            out.push_back({site.at, 0, moved_number({0, 0, true}, 0, ox, " ") + moved_number({0, 0, true}, 0, oy, " Td\n")});
            break;
        }
    }
    return out;
}

namespace {

// The suspect's glyphs turned so that its most common straight direction runs along +x (a
// page turned by /Rotate, a sheet printed two pages to a side).
std::vector<placed> straightened(const page_glyphs& page) {
    std::map<std::pair<int, int>, int> directions;
    for (const page_glyph& g : page.glyphs) {
        const bool x = std::fabs(g.dx) > 0.999, y = std::fabs(g.dy) > 0.999;
        if (x != y) ++directions[{int(std::lround(g.dx)), int(std::lround(g.dy))}];
    }
    std::pair<int, int> d{1, 0};
    int most = 0;
    for (const auto& [dir, n] : directions)
        if (n > most) {
            most = n;
            d = dir;
        }
    std::vector<placed> out;
    for (const page_glyph& g : page.glyphs) {
        const double dx = g.dx * d.first + g.dy * d.second, dy = -g.dx * d.second + g.dy * d.first;
        if (!(dx > 0.999 && std::fabs(dy) < 0.02) || !std::isfinite(g.x) || !std::isfinite(g.y) || !(g.size > 0)) continue;
        out.push_back({g.c, g.x * d.first + g.y * d.second, -g.x * d.second + g.y * d.first, g.size, g.advance});
    }
    return out;
}

struct found {
    double xs = 0, ys = 0;  // the suspect's unit
    int unit = 0;           // the master's
};

// Least squares over the found units of the similarity x_m = p x_s - q y_s + tx,
// y_m = q x_s + p y_s + ty, with the shifts read so far taken out of the targets.
struct similarity {
    double p = 1, q = 0, tx = 0, ty = 0;
    double x(double xs, double ys) const { return p * xs - q * ys + tx; }
    double y(double xs, double ys) const { return q * xs + p * ys + ty; }
};

std::optional<similarity> fit(const std::vector<found>& pairs, const std::vector<char>& use,
                              const std::vector<double>& target_x, const std::vector<double>& target_y) {
    double m[4][5] = {};
    int n = 0;
    for (size_t k = 0; k < pairs.size(); ++k) {
        if (!use[k]) continue;
        ++n;
        const double rows[2][4] = {{pairs[k].xs, -pairs[k].ys, 1, 0}, {pairs[k].ys, pairs[k].xs, 0, 1}};
        const double targets[2] = {target_x[k], target_y[k]};
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) m[i][j] += rows[r][i] * rows[r][j];
                m[i][4] += rows[r][i] * targets[r];
            }
    }
    if (n < 6) return std::nullopt;
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
        std::swap(m[col], m[pivot]);
        if (!(std::fabs(m[col][col]) > 1e-9)) return std::nullopt;
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            const double f = m[r][col] / m[col][col];
            for (int j = col; j < 5; ++j) m[r][j] -= f * m[col][j];
        }
    }
    similarity s{m[0][4] / m[0][0], m[1][4] / m[1][1], m[2][4] / m[2][2], m[3][4] / m[3][3]};
    const double scale = std::hypot(s.p, s.q);
    if (!(scale > 0.05 && scale < 20)) return std::nullopt;
    return s;
}

}  // namespace

std::vector<text_symbol> measure_text(const page_glyphs& suspect, const text_page_layout& master) {
    // Master units that say alone which line they are: enough glyphs, a hash no other unit of
    // the page has.
    std::map<uint32_t, int> by_hash;
    std::set<uint32_t> repeated;
    for (size_t k = 0; k < master.units.size(); ++k) {
        const text_unit& u = master.units[k];
        if (u.glyphs < MIN_READ_GLYPHS) continue;
        if (!by_hash.emplace(u.hash, int(k)).second) repeated.insert(u.hash);
    }
    std::map<uint32_t, std::vector<const cluster*>> seen;
    const std::vector<cluster> units = clusters_of(straightened(suspect));
    for (const cluster& k : units) seen[k.unit.hash].push_back(&k);
    std::vector<found> pairs;
    for (const auto& [hash, unit] : by_hash) {
        auto it = seen.find(hash);
        if (repeated.count(hash) || it == seen.end() || it->second.size() != 1) continue;
        pairs.push_back({it->second.front()->unit.x0, it->second.front()->unit.y, unit});
    }
    std::vector<char> use(pairs.size(), 1);
    std::vector<double> tx(pairs.size()), ty(pairs.size()), across(pairs.size(), 0), along(pairs.size(), 0);
    std::optional<similarity> s, first;
    // Fitted with every found unit, then again with each shifted unit's shift as read taken out
    // and the units that fit no better than a misread left out; the read shifts use no key.
    for (int round = 0; round < 4; ++round) {
        for (size_t k = 0; k < pairs.size(); ++k) {
            const text_unit& u = master.units[size_t(pairs[k].unit)];
            tx[k] = u.x0 + TEXT_SHIFT * along[k];
            ty[k] = u.y - TEXT_SHIFT * across[k];
        }
        s = fit(pairs, use, tx, ty);
        if (!s) return {};
        if (round == 0) first = s;
        for (size_t k = 0; k < pairs.size(); ++k) {
            const text_unit& u = master.units[size_t(pairs[k].unit)];
            const double rx = s->x(pairs[k].xs, pairs[k].ys) - u.x0, ry = s->y(pairs[k].xs, pairs[k].ys) - u.y;
            use[k] = std::fabs(rx) <= 3 * TEXT_SHIFT + 0.5 && std::fabs(ry) <= 3 * TEXT_SHIFT + 0.5;
            across[k] = u.shifted && u.across ? (ry < 0 ? 1 : -1) : 0;
            along[k] = u.shifted ? (rx > 0 ? 1 : -1) : 0;
        }
    }
    // A page whose shifted lines all stand where the master has them (the master itself, an
    // untraced copy) carries no symbols: its lines do not split into moves of +A and -A. The
    // first fit, before any shift was taken out, tells.
    double moved = 0;
    int shifted = 0;  // moves measured: one along, and one across where the unit moves across too
    for (size_t k = 0; k < pairs.size(); ++k) {
        const text_unit& u = master.units[size_t(pairs[k].unit)];
        if (!u.shifted || !use[k]) continue;
        moved += std::fabs(first->x(pairs[k].xs, pairs[k].ys) - u.x0);
        if (u.across) moved += std::fabs(first->y(pairs[k].xs, pairs[k].ys) - u.y);
        shifted += u.across ? 2 : 1;
    }
    if (!shifted || moved / shifted < TEXT_SHIFT / 3) return {};
    std::vector<text_symbol> out;
    for (size_t k = 0; k < pairs.size(); ++k) {
        const text_unit& u = master.units[size_t(pairs[k].unit)];
        if (!u.shifted || !use[k]) continue;
        const double rx = s->x(pairs[k].xs, pairs[k].ys) - u.x0, ry = s->y(pairs[k].xs, pairs[k].ys) - u.y;
        const double w = std::min(1.0, u.glyphs / 8.0);
        if (u.across) out.push_back({TRACE_LAYER_TEXT_ACROSS, pairs[k].unit, std::clamp(-ry / TEXT_SHIFT, -1.0, 1.0), w});
        out.push_back({TRACE_LAYER_TEXT_ALONG, pairs[k].unit, std::clamp(rx / TEXT_SHIFT, -1.0, 1.0), w});
    }
    return out;
}

namespace {

// A unit's flag in the record: moved across and along ('s'), along only ('a'), or left alone
// ('-'); the same in capitals ('=' for one left alone) for a unit holding a stacked glyph, which
// keeps every line of its text object still in each copy made from the record.
constexpr const char* UNIT_FLAGS = "sa-SA=";

char unit_flag(const text_unit& u, bool stacked) {
    const char flag = u.shifted ? (u.across ? 's' : 'a') : '-';
    if (!stacked) return flag;
    return flag == '-' ? '=' : char(std::toupper(static_cast<unsigned char>(flag)));
}

}  // namespace

std::string serialise_text_layout(const text_page_layout& layout) {
    std::string out = fmt::format("text {} {}", pdf_number(layout.width), pdf_number(layout.height));
    const auto round_to = [](double v, double step) { return std::round(v / step) * step; };
    for (size_t k = 0; k < layout.units.size(); ++k) {
        const text_unit& u = layout.units[k];
        out += fmt::format(" {} {} {} {} {} {:08x} {}", pdf_number(round_to(u.y, 0.001)), pdf_number(round_to(u.x0, 0.001)),
                           pdf_number(round_to(u.x1, 0.01)), pdf_number(round_to(u.size, 0.01)), u.glyphs, u.hash,
                           unit_flag(u, std::binary_search(layout.stacked.begin(), layout.stacked.end(), int(k))));
    }
    return out;
}

std::optional<text_page_layout> parse_text_layout(std::string_view line) {
    std::vector<std::string_view> words;
    for (size_t at = 0; at < line.size();) {
        const size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    if (words.size() < 3 || words[0] != "text" || (words.size() - 3) % 7) return std::nullopt;
    const auto number = [](std::string_view w, double& v) {
        auto r = std::from_chars(w.data(), w.data() + w.size(), v);
        return r.ec == std::errc() && r.ptr == w.data() + w.size() && std::isfinite(v);
    };
    text_page_layout layout;
    if (!number(words[1], layout.width) || !number(words[2], layout.height)) return std::nullopt;
    for (size_t at = 3; at < words.size(); at += 7) {
        text_unit u;
        int glyphs = 0;
        uint32_t hash = 0;
        auto g = std::from_chars(words[at + 4].data(), words[at + 4].data() + words[at + 4].size(), glyphs);
        auto h = std::from_chars(words[at + 5].data(), words[at + 5].data() + words[at + 5].size(), hash, 16);
        if (!number(words[at], u.y) || !number(words[at + 1], u.x0) || !number(words[at + 2], u.x1) ||
            !number(words[at + 3], u.size) || g.ec != std::errc() || g.ptr != words[at + 4].data() + words[at + 4].size() ||
            glyphs < 0 || h.ec != std::errc() || h.ptr != words[at + 5].data() + words[at + 5].size() ||
            words[at + 6].size() != 1 || !std::strchr(UNIT_FLAGS, words[at + 6][0]))
            return std::nullopt;
        const char flag = words[at + 6][0];
        u.glyphs = glyphs;
        u.hash = hash;
        u.shifted = flag != '-' && flag != '=';
        u.across = flag != 'a' && flag != 'A';
        if (std::isupper(static_cast<unsigned char>(flag)) || flag == '=') layout.stacked.push_back(int(layout.units.size()));
        layout.units.push_back(u);
    }
    return layout;
}

}  // namespace zor::engine
