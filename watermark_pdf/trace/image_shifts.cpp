#include "trace/image_shifts.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "trace/image_lines.h"

namespace zor::engine {

namespace {

// The rows profiled around a baseline, as shares of the font size: the letters' bodies above it,
// their descenders below; and the band within which its lower edge is looked for.
constexpr double ROWS_ABOVE = 1.0, ROWS_BELOW = 0.5, EDGE_BAND = 0.18;
constexpr int SEGMENTS = 2;
// Points a line may lie from where the page's fit puts it: the fit is good to a few tenths.
constexpr double MAX_LAG = 1.2;
// Points two halves of a line disagree by when their edges struggle: 0.01-0.04 on Latin text at
// 150 to 300 dpi, 0.09 on Hangul at 300 dpi (against 0.05 for the profiles there).
constexpr double EDGES_STRUGGLE = 0.06;

struct sample {
    int line;
    double x, y;  // points, where on the master page
    double v;     // the measured row, pixels
};

// v = c0 x + c1 y + c2 by least squares, reweighted (Cauchy) so that a misread line barely moves
// the page's fit. Returns the residuals.
std::vector<double> robust_residuals(const std::vector<sample>& s) {
    std::vector<double> w(s.size(), 1.0), r(s.size(), 0.0);
    for (int iteration = 0; iteration < 4; ++iteration) {
        cv::Matx33d a = cv::Matx33d::zeros();
        cv::Vec3d b(0, 0, 0);
        for (size_t k = 0; k < s.size(); ++k) {
            const cv::Vec3d row(s[k].x, s[k].y, 1);
            a += w[k] * (row * row.t());
            b += w[k] * s[k].v * row;
        }
        cv::Vec3d c;
        if (!cv::solve(a, b, c, cv::DECOMP_SVD)) return {};
        for (size_t k = 0; k < s.size(); ++k) r[k] = s[k].v - (c[0] * s[k].x + c[1] * s[k].y + c[2]);
        std::vector<double> mag(r.size());
        for (size_t k = 0; k < r.size(); ++k) mag[k] = std::fabs(r[k]);
        std::nth_element(mag.begin(), mag.begin() + std::ptrdiff_t(mag.size() / 2), mag.end());
        const double spread = 3 * mag[mag.size() / 2] + 1e-9;
        for (size_t k = 0; k < s.size(); ++k) w[k] = 1 / (1 + (r[k] / spread) * (r[k] / spread));
    }
    return r;
}

// Each half of each measurable line: its row profile (its ink per row, as shares), from a font
// size above where the fit puts its baseline to half a size below, and `lag` rows more each way.
struct profile {
    int line;
    double x;     // points, the half's middle
    double v;     // the image row where the fit puts the baseline
    int origin;   // the image row of the profile's first row
    int above;    // rows from the profile's first row to the row of v
    std::vector<double> rows;
};

std::map<long, std::vector<profile>> profiles_by_size(const cv::Mat& ink, const std::vector<recorded_line>& lines,
                                                      const layout_fit& fit, int lag) {
    const double ppp = fit.pixels_per_point_y();
    std::map<long, std::vector<profile>> by_size;  // font size in half points
    for (size_t k = 0; k < lines.size(); ++k) {
        const recorded_line& l = lines[k];
        if (l.glyphs < SHIFT_MIN_GLYPHS || l.x1 - l.x0 < SHIFT_MIN_LENGTH || !(l.size > 0)) continue;
        const long key = std::lround(2 * l.size);
        const double size = double(key) / 2 * ppp, v = fit.v(l.y);
        const int above = int(std::ceil(ROWS_ABOVE * size)) + lag, below = int(std::ceil(ROWS_BELOW * size)) + lag;
        const int top = int(std::floor(v)) - above, bottom = int(std::floor(v)) + below;
        if (top < 0 || bottom > ink.rows) continue;
        for (int seg = 0; seg < SEGMENTS; ++seg) {
            const double a = l.x0 + (l.x1 - l.x0) * seg / SEGMENTS, b = l.x0 + (l.x1 - l.x0) * (seg + 1) / SEGMENTS;
            const int left = std::max(0, int(std::floor(fit.u(a)))), right = std::min(ink.cols, int(std::ceil(fit.u(b))));
            if (right - left < 4) continue;
            profile pr{int(k), (a + b) / 2, v, top, above, std::vector<double>(size_t(bottom - top), 0.0)};
            double total = 0;
            for (int r = top; r < bottom; ++r) {
                const uint8_t* p = ink.ptr<uint8_t>(r);
                unsigned sum = 0;
                for (int c = left; c < right; ++c) sum += p[c];
                pr.rows[size_t(r - top)] = sum;
                total += sum;
            }
            if (!(total > 0)) continue;
            for (double& x : pr.rows) x /= total;
            by_size[key].push_back(std::move(pr));
        }
    }
    return by_size;
}

// Where each half's ink ends below its letters: the falling edge within EDGE_BAND sizes of v.
std::vector<sample> by_edges(const std::map<long, std::vector<profile>>& by_size, const std::vector<recorded_line>& lines,
                             double ppp) {
    std::vector<sample> out;
    for (const auto& [key, profiles] : by_size)
        for (const profile& p : profiles) {
            const double band = EDGE_BAND * double(key) / 2 * ppp, at = p.v - p.origin;
            if (const auto edge = falling_edge(p.rows, int(std::lround(at - band)), int(std::lround(at + band))))
                out.push_back({p.line, p.x, lines[size_t(p.line)].y, *edge + p.origin});
        }
    return out;
}

// Where each half agrees best with the page's usual line of its size (the rows' median over the
// halves of that size), to a fraction of a row: classes of fewer than three halves are left out.
std::vector<sample> by_usual_line(const std::map<long, std::vector<profile>>& by_size, const std::vector<recorded_line>& lines,
                                  int lag) {
    std::vector<sample> out;
    for (const auto& [key, profiles] : by_size) {
        if (profiles.size() < 3) continue;
        const size_t n = profiles.front().rows.size();
        std::vector<double> usual(n), column;
        for (size_t r = 0; r < n; ++r) {
            column.clear();
            for (const profile& p : profiles) column.push_back(p.rows[r]);
            std::nth_element(column.begin(), column.begin() + std::ptrdiff_t(column.size() / 2), column.end());
            usual[r] = column[column.size() / 2];
        }
        for (const profile& p : profiles) {
            std::vector<double> agree(size_t(2 * lag + 1), 0.0);
            for (int d = -lag; d <= lag; ++d)
                for (int r = lag; r + lag < int(n); ++r) agree[size_t(d + lag)] += p.rows[size_t(r + d)] * usual[size_t(r)];
            const int best = int(std::max_element(agree.begin(), agree.end()) - agree.begin());
            if (best == 0 || best == 2 * lag) continue;  // no peak within reach
            // The peak to a fraction of a row: the parabola through it and its neighbours.
            const double l0 = agree[size_t(best - 1)], l1 = agree[size_t(best)], l2 = agree[size_t(best + 1)];
            const double curve = l0 - 2 * l1 + l2;
            const double d = double(best - lag) + (curve < 0 ? 0.5 * (l0 - l2) / curve : 0.0);
            // The usual line's own place in the rows is common to all: the page's fit takes it out.
            out.push_back({p.line, p.x, lines[size_t(p.line)].y, double(p.origin) + d});
        }
    }
    return out;
}

struct page_reading {
    std::vector<line_shift> shifts;
    // How far the two halves of a line disagree (median, points): they move together, so what
    // parts them is the reading's own noise, whatever the lines' moves.
    double noise = INFINITY;
};

// The page's fit over `samples`: once with every line as it is, then again with the move each
// shifted line shows taken out (which uses no key), so that the moves do not pull the fit.
page_reading fitted(const std::vector<sample>& samples, const std::vector<recorded_line>& lines, double ppp, double amplitude) {
    page_reading out;
    if (samples.size() < 8) return out;
    std::vector<double> r = robust_residuals(samples);
    if (r.empty()) return out;
    std::map<int, std::vector<double>> halves;
    for (size_t k = 0; k < samples.size(); ++k) halves[samples[k].line].push_back(r[k]);
    std::vector<double> apart;
    for (const auto& [line, h] : halves)
        if (h.size() == 2) apart.push_back(std::fabs(h[0] - h[1]));
    if (apart.empty()) return out;
    std::nth_element(apart.begin(), apart.begin() + std::ptrdiff_t(apart.size() / 2), apart.end());
    out.noise = apart[apart.size() / 2] / ppp;
    if (amplitude > 0) {
        std::map<int, double> read;
        for (size_t k = 0; k < samples.size(); ++k) read[samples[k].line] += r[k];
        std::vector<sample> steadied = samples;
        for (auto& t : steadied)
            if (lines[size_t(t.line)].shifted) t.v += (read[t.line] < 0 ? 1 : -1) * amplitude * ppp;
        std::vector<double> again = robust_residuals(steadied);
        if (again.empty()) return {};
        for (size_t k = 0; k < samples.size(); ++k) r[k] = again[k] + (samples[k].v - steadied[k].v);
    }
    std::map<int, std::pair<double, int>> per_line;
    for (size_t k = 0; k < samples.size(); ++k) {
        auto& p = per_line[samples[k].line];
        p.first += r[k];
        ++p.second;
    }
    // Rows grow downwards: a line moved up sits at a smaller row.
    for (const auto& [line, p] : per_line) out.shifts.push_back({line, -(p.first / p.second) / ppp});
    return out;
}

}  // namespace

std::vector<line_shift> measure_line_shifts(const cv::Mat& ink, const std::vector<recorded_line>& lines,
                                            const layout_fit& fit, double amplitude) {
    const double ppp = fit.pixels_per_point_y();
    const int lag = std::max(1, int(std::ceil(MAX_LAG * ppp)));
    const auto profiles = profiles_by_size(ink, lines, fit, lag);
    // Two ways to tell where a line lies: the lower edge of its ink (Latin letters end on the
    // baseline but for their descenders: the finer, for Latin text) and its whole profile against
    // the page's usual line (Hangul syllables end lower or higher by what they hold, and their
    // lines' edges disagree). The profile is taken where the edges struggle and it does clearly
    // better, by how much the two halves of one line disagree; neither uses a key.
    page_reading edges = fitted(by_edges(profiles, lines, ppp), lines, ppp, amplitude);
    page_reading usual = fitted(by_usual_line(profiles, lines, lag), lines, ppp, amplitude);
    const bool by_profile = edges.noise > EDGES_STRUGGLE && usual.noise < 0.7 * edges.noise;
    return (by_profile ? usual : edges).shifts;
}

std::vector<shift_symbol> shift_symbols(const std::vector<line_shift>& shifts, const std::vector<recorded_line>& lines,
                                        double amplitude) {
    std::vector<shift_symbol> out;
    double moved = 0;
    for (const line_shift& s : shifts) {
        const recorded_line& l = lines.at(size_t(s.line));
        if (!l.shifted) continue;
        moved += std::fabs(s.shift);
        out.push_back({s.line, std::clamp(s.shift / amplitude, -1.0, 1.0), std::min(1.0, l.glyphs / 8.0)});
    }
    if (out.empty() || moved / double(out.size()) < amplitude / 3) return {};
    return out;
}

}  // namespace zor::engine
