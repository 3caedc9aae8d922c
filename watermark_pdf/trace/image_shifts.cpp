#include "trace/image_shifts.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "trace/image_lines.h"

namespace zor::engine {

namespace {

// The rows profiled around a baseline, and the band within which its edge is looked for, as
// shares of the font size: above it the letters' bodies, below it the descenders.
constexpr double ROWS_ABOVE = 0.9, ROWS_BELOW = 0.45, EDGE_BAND = 0.18;
constexpr int SEGMENTS = 2;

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

}  // namespace

std::vector<line_shift> measure_line_shifts(const cv::Mat& ink, const std::vector<recorded_line>& lines,
                                            const layout_fit& fit, double amplitude) {
    const double ppp = fit.pixels_per_point_y();
    std::vector<sample> samples;
    for (size_t k = 0; k < lines.size(); ++k) {
        const recorded_line& l = lines[k];
        if (l.glyphs < SHIFT_MIN_GLYPHS || l.x1 - l.x0 < SHIFT_MIN_LENGTH || !(l.size > 0)) continue;
        const double size = l.size * ppp, v = fit.v(l.y);
        const int top = int(std::floor(v - ROWS_ABOVE * size)), bottom = int(std::ceil(v + ROWS_BELOW * size));
        if (top < 0 || bottom > ink.rows) continue;
        for (int seg = 0; seg < SEGMENTS; ++seg) {
            const double a = l.x0 + (l.x1 - l.x0) * seg / SEGMENTS, b = l.x0 + (l.x1 - l.x0) * (seg + 1) / SEGMENTS;
            const int left = std::max(0, int(std::floor(fit.u(a)))), right = std::min(ink.cols, int(std::ceil(fit.u(b))));
            if (right - left < 4) continue;
            std::vector<double> rows(size_t(bottom - top), 0.0);
            for (int r = top; r < bottom; ++r) {
                const uint8_t* p = ink.ptr<uint8_t>(r);
                unsigned sum = 0;
                for (int c = left; c < right; ++c) sum += p[c];
                rows[size_t(r - top)] = sum;
            }
            const auto edge = falling_edge(rows, int(std::lround(v - top - EDGE_BAND * size)),
                                           int(std::lround(v - top + EDGE_BAND * size)));
            if (edge) samples.push_back({int(k), (a + b) / 2, l.y, *edge + top});
        }
    }
    if (samples.size() < 8) return {};
    // Fitted once with every line as it is, then again with the move each shifted line shows taken
    // out (which uses no key), so that the moves do not pull the page's fit.
    std::vector<double> r = robust_residuals(samples);
    if (r.empty()) return {};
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
    std::vector<line_shift> out;
    // Rows grow downwards: a line moved up sits at a smaller row.
    for (const auto& [line, p] : per_line) out.push_back({line, -(p.first / p.second) / ppp});
    return out;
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
