#include "trace/image_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace zor::engine {

namespace {

// Points within which an image line's baseline and ends must lie of a recorded line's: first
// while the offset is only voted for, then once scale and offset are fitted.
constexpr double VOTE_TOLERANCE = 2.5;
constexpr double FIT_TOLERANCE = 1.5;
// Line ends are measured from ink, recorded from glyph advances: they agree less well.
constexpr double END_SLACK = 1.5;
constexpr int OFFSETS_TRIED = 6;
// Points by which an image line may be longer or shorter than a master line it could be, beyond
// a few per cent of scale.
constexpr double LENGTH_SLACK = 4;
// What a print may have been scaled by to fit its paper, and the lines long enough to tell it
// (points); ink ends about a point inside the first and last glyphs' advances.
constexpr double MAX_PRINT_SCALING = 0.15;
constexpr double MIN_SCALE_LENGTH = 100;
constexpr double INK_INSET = 1.0;
// More lines than this on one page are no page of text (a halftone, noise).
constexpr size_t MAX_IMAGE_LINES = 400;

double median(std::vector<double> v) {
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
    return v[mid];
}

// Least squares of to = a from + b; false when `from` does not spread enough to tell a scale.
bool fit_line(const std::vector<double>& from, const std::vector<double>& to, double& a, double& b) {
    const double n = double(from.size());
    if (from.size() < 2) return false;
    double sf = 0, st = 0;
    for (size_t k = 0; k < from.size(); ++k) sf += from[k], st += to[k];
    const double mf = sf / n, mt = st / n;
    double sff = 0, sft = 0;
    for (size_t k = 0; k < from.size(); ++k) {
        sff += (from[k] - mf) * (from[k] - mf);
        sft += (from[k] - mf) * (to[k] - mt);
    }
    if (sff < 100 * n) {  // lines within +/-10 points of each other: an offset only
        a = 1;
        b = mt - mf;
        return true;
    }
    a = sft / sff;
    b = mt - a * mf;
    return true;
}

// A bin of page offsets: its steps of VOTE_TOLERANCE in ty and tx. Bin k holds the votes from
// k - 1 to k + 1 steps, so neighbouring bins overlap by one step and the votes for one offset all
// meet in one bin. A page's offsets lie far within 2^20 steps.
constexpr int64_t KEY_HALF = int64_t(1) << 20;
inline int64_t pack(int64_t y, int64_t x) { return (y + KEY_HALF) * (2 * KEY_HALF) + (x + KEY_HALF); }
inline bool near_key(int64_t key, double ty, double tx) {
    const int64_t y = key / (2 * KEY_HALF) - KEY_HALF, x = key % (2 * KEY_HALF) - KEY_HALF;
    const double fy = ty / VOTE_TOLERANCE, fx = tx / VOTE_TOLERANCE;
    return fy >= double(y - 1) && fy < double(y + 1) && fx >= double(x - 1) && fx < double(x + 1);
}

// Counts of votes for page offsets by bin: open addressing, sized for one pair of pages.
class vote_table {
public:
    explicit vote_table(size_t votes) {
        size_t n = 64;
        while (n < 2 * votes) n *= 2;
        keys_.assign(n, EMPTY);
        counts_.assign(n, 0);
        used_.reserve(votes);
    }
    void add(int64_t key) {
        size_t k = size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 40) & (keys_.size() - 1);
        while (keys_[k] != EMPTY && keys_[k] != key) k = (k + 1) & (keys_.size() - 1);
        if (keys_[k] == EMPTY) keys_[k] = key, used_.push_back(k);
        ++counts_[k];
    }
    // One vote for each of the two nearest bins of ty and of tx.
    void add_near(double ty, double tx) {
        const int64_t y0 = int64_t(std::floor(ty / VOTE_TOLERANCE)), x0 = int64_t(std::floor(tx / VOTE_TOLERANCE));
        for (int64_t y = y0; y <= y0 + 1; ++y)
            for (int64_t x = x0; x <= x0 + 1; ++x) add(pack(y, x));
    }
    // The `n` keys with the most votes, most first.
    std::vector<std::pair<int, int64_t>> strongest(size_t n) const {
        std::vector<std::pair<int, int64_t>> top;
        for (size_t k : used_) {
            if (top.size() < n || counts_[k] > top.back().first) {
                top.push_back({counts_[k], keys_[k]});
                std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
                if (top.size() > n) top.pop_back();
            }
        }
        return top;
    }

private:
    static constexpr int64_t EMPTY = INT64_MIN;
    std::vector<int64_t> keys_;
    std::vector<int> counts_;
    std::vector<size_t> used_;
};

// The master lines (sorted by baseline) that the image's lines lie on under `fit`, within `tol`:
// the baselines and both ends. Fills the pairs' coordinates for the next fit.
size_t lines_on(const std::vector<recorded_line>& master, const std::vector<recorded_line>& image, const layout_fit& fit,
                double tol, std::vector<double>& ry, std::vector<double>& sy, std::vector<double>& rx,
                std::vector<double>& sx) {
    ry.clear(), sy.clear(), rx.clear(), sx.clear();
    std::vector<char> found(master.size(), 0);
    size_t count = 0;
    for (const auto& s : image) {
        const double lo = (s.y - fit.by - tol) / fit.ay, hi = (s.y - fit.by + tol) / fit.ay;
        auto it = std::lower_bound(master.begin(), master.end(), lo,
                                   [](const recorded_line& r, double y) { return r.y < y; });
        for (; it != master.end() && it->y <= hi; ++it) {
            const double p0 = fit.ax * it->x0 + fit.bx, p1 = fit.ax * it->x1 + fit.bx;
            if (std::fabs(s.x0 - p0) >= END_SLACK * tol || std::fabs(s.x1 - p1) >= END_SLACK * tol) continue;
            ry.push_back(it->y);
            sy.push_back(s.y);
            rx.insert(rx.end(), {it->x0, it->x1});
            sx.insert(sx.end(), {s.x0, s.x1});
            const size_t j = size_t(it - master.begin());
            if (!found[j]) found[j] = 1, ++count;
        }
    }
    return count;
}

// The scale (over the image's resolution) of a print scaled to fit its paper, from the ratios of
// the image's long lines to the master page's: lines of one length (the text width, an indented
// block's) agree on it. Nothing when it is within 0.2 % of 1 or no ratio stands out.
std::optional<double> print_scale(const std::vector<double>& image_px, const std::vector<double>& master,
                                  double pixels_per_point) {
    constexpr double BIN = 0.0025;
    constexpr int BINS = int(2 * MAX_PRINT_SCALING / BIN) + 1;
    if (image_px.size() < 3 || master.size() < 3) return std::nullopt;
    std::array<int, BINS> count{};
    std::array<double, BINS> sum{};
    for (double px : image_px)
        for (double len : master) {
            const double f = (px / pixels_per_point + INK_INSET) / len;
            const int b = int(std::floor((f - (1 - MAX_PRINT_SCALING)) / BIN));
            if (b < 0 || b >= BINS) continue;
            ++count[size_t(b)];
            sum[size_t(b)] += f;
        }
    int best = -1, best_count = 0;
    for (int b = 1; b + 1 < BINS; ++b) {
        const int c = count[size_t(b - 1)] + count[size_t(b)] + count[size_t(b + 1)];
        if (c > best_count) best_count = c, best = b;
    }
    if (best < 0 || best_count < 3) return std::nullopt;
    const double f = (sum[size_t(best - 1)] + sum[size_t(best)] + sum[size_t(best + 1)]) / best_count;
    if (std::fabs(f - 1) <= 0.002) return std::nullopt;
    return f;
}

}  // namespace

page_score score_page(const std::vector<recorded_line>& master, const std::vector<recorded_line>& image) {
    page_score best;
    if (master.empty() || image.empty()) return best;
    // Each image line votes, with every master line about as long, for the offset that would put
    // one on the other: its two nearest bins each way, so that votes for one offset meet in one bin.
    vote_table table(4 * master.size() * image.size());
    std::vector<std::pair<double, double>> offsets;
    offsets.reserve(master.size() * image.size());
    for (const auto& s : image)
        for (const auto& r : master) {
            const double ls = s.x1 - s.x0, lr = r.x1 - r.x0;
            if (std::fabs(ls - lr) > LENGTH_SLACK + 0.05 * lr) continue;
            offsets.push_back({s.y - r.y, s.x0 - r.x0});
        }
    for (const auto& [ty, tx] : offsets) table.add_near(ty, tx);
    const auto top = table.strongest(OFFSETS_TRIED);
    const size_t larger = std::max(master.size(), image.size());
    // Every line a match would find votes in the true offset's bin (its length agrees): a page
    // whose strongest bin holds far fewer votes than a match needs lines is no match. Half of
    // them, as the scale may still be off by a few tenths of a per cent.
    if (top.empty() || double(top.front().first) < 0.5 * LAYOUT_MATCH_MIN * double(larger)) return best;
    std::vector<std::vector<double>> tys(top.size()), txs(top.size());
    for (const auto& [ty, tx] : offsets)
        for (size_t t = 0; t < top.size(); ++t)
            if (near_key(top[t].second, ty, tx)) tys[t].push_back(ty), txs[t].push_back(tx);
    // Each offset's lines at the voting tolerance; only the two strongest are refined, and only
    // when they hold at least half the lines a match needs (refining rarely doubles them).
    std::vector<double> ry, sy, rx, sx;
    std::vector<std::pair<size_t, layout_fit>> tried;
    for (size_t t = 0; t < top.size(); ++t) {
        layout_fit fit;
        fit.by = median(tys[t]);
        fit.bx = median(txs[t]);
        tried.push_back({lines_on(master, image, fit, VOTE_TOLERANCE, ry, sy, rx, sx), fit});
    }
    std::sort(tried.begin(), tried.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t t = 0; t < std::min<size_t>(2, tried.size()); ++t) {
        if (double(tried[t].first) < 0.5 * LAYOUT_MATCH_MIN * double(larger)) break;
        layout_fit fit = tried[t].second;
        size_t found = 0;
        bool sane = true;
        for (int round = 0; round < 3 && sane; ++round) {
            found = lines_on(master, image, fit, round == 0 ? VOTE_TOLERANCE : FIT_TOLERANCE, ry, sy, rx, sx);
            // A fit needs a few lines, and the scale is known to within a few per cent before it:
            // a fit beyond that is a handful of lines agreeing by chance.
            sane = found >= 3 && fit_line(ry, sy, fit.ay, fit.by) && fit_line(rx, sx, fit.ax, fit.bx) &&
                   std::fabs(fit.ay - 1) <= 0.05 && std::fabs(fit.ax - 1) <= 0.05;
        }
        if (!sane) continue;
        found = lines_on(master, image, fit, FIT_TOLERANCE, ry, sy, rx, sx);
        const double score = double(found) / double(larger);
        if (score > best.score) {
            best.score = score;
            best.matched = int(found);
            best.fit = fit;
        }
    }
    return best;
}

layout_index::layout_index(std::vector<std::vector<recorded_line>> pages) : pages_(std::move(pages)) {
    for (const auto& p : pages_) {
        std::vector<double> longs;
        for (const auto& l : p)
            if (l.x1 - l.x0 >= MIN_SCALE_LENGTH) longs.push_back(l.x1 - l.x0);
        long_lengths_.push_back(std::move(longs));
        auto sorted = p;
        std::sort(sorted.begin(), sorted.end(), [](const recorded_line& a, const recorded_line& b) { return a.y < b.y; });
        by_height_.push_back(std::move(sorted));
    }
}

std::optional<layout_match> layout_index::best(const std::vector<image_line>& lines, double pixels_per_point) const {
    if (lines.size() < size_t(LAYOUT_MATCH_MIN_LINES) || lines.size() > MAX_IMAGE_LINES || !(pixels_per_point > 0))
        return std::nullopt;
    // The image's long lines, for the scale of a print scaled to fit its paper.
    std::vector<double> long_px;
    for (const auto& l : lines)
        if ((l.right - l.left) / pixels_per_point >= MIN_SCALE_LENGTH) long_px.push_back(l.right - l.left);
    auto in_points = [&](double s) {
        std::vector<recorded_line> points;
        for (const auto& l : lines) points.push_back({l.base / s, l.left / s, l.right / s});
        return points;
    };
    std::vector<double> page_best(pages_.size(), 0);
    layout_match match;
    auto consider = [&](size_t p, double s, const std::vector<recorded_line>& points) {
        const page_score sc = score_page(by_height_[p], points);
        page_best[p] = std::max(page_best[p], sc.score);
        if (sc.score > match.score && sc.matched >= LAYOUT_MATCH_MIN_LINES) {
            match.score = sc.score;
            match.master_page = int(p);
            match.fit = sc.fit;
            match.fit.scale = s;
        }
    };
    const std::vector<recorded_line> at_resolution = in_points(pixels_per_point);
    for (size_t p = 0; p < pages_.size(); ++p) {
        const size_t n = pages_[p].size(), m = lines.size();
        if (double(std::min(n, m)) < LAYOUT_MATCH_MIN * double(std::max(n, m))) continue;
        consider(p, pixels_per_point, at_resolution);
        if (const auto f = print_scale(long_px, long_lengths_[p], pixels_per_point))
            consider(p, pixels_per_point * *f, in_points(pixels_per_point * *f));
    }
    if (match.master_page < 0) return std::nullopt;
    for (size_t p = 0; p < pages_.size(); ++p)
        if (int(p) != match.master_page) match.runner_up = std::max(match.runner_up, page_best[p]);
    if (match.score < LAYOUT_MATCH_MIN || match.score - match.runner_up < LAYOUT_MATCH_MARGIN) return std::nullopt;
    return match;
}

}  // namespace zor::engine
