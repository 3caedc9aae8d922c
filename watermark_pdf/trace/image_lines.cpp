#include "trace/image_lines.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace zor::engine {

namespace {

// Smoothed ink this far above the paper's counts when finding lines; the baselines themselves are
// measured on the grey values.
constexpr int INK_ABOVE_PAPER = 24;
constexpr double MAX_SKEW_DEGREES = 3;

// How sharply the rows of an image turned by `degrees` change from one to the next: level lines
// of text give the sharpest row profile.
double row_sharpness(const cv::Mat& small, double degrees) {
    const cv::Point2f centre(float(small.cols) / 2, float(small.rows) / 2);
    cv::Mat turned;
    cv::warpAffine(small, turned, cv::getRotationMatrix2D(centre, degrees, 1.0), small.size(), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat rows;
    cv::reduce(turned, rows, 1, cv::REDUCE_SUM, CV_64F);
    double sum = 0;
    for (int r = 1; r < rows.rows; ++r) {
        const double d = rows.at<double>(r) - rows.at<double>(r - 1);
        sum += d * d;
    }
    return sum;
}

// The turn that levels the lines, found on a copy of about 75 dpi: coarse steps, then finer ones
// around the best.
double level_angle(const cv::Mat& ink, double pixels_per_point) {
    const int factor = std::max(1, int(std::lround(pixels_per_point * 72 / 75)));
    cv::Mat small;
    cv::resize(ink, small, cv::Size(std::max(1, ink.cols / factor), std::max(1, ink.rows / factor)), 0, 0,
               cv::INTER_AREA);
    small.convertTo(small, CV_32F);
    double best = 0, best_score = -1;
    for (double a = -MAX_SKEW_DEGREES; a <= MAX_SKEW_DEGREES + 1e-9; a += 0.25) {
        const double s = row_sharpness(small, a);
        if (s > best_score) best_score = s, best = a;
    }
    for (double step : {0.05, 0.01}) {
        const double around = best;
        for (int k = -5; k <= 5; ++k) {
            const double a = around + k * step;
            if (k == 0 || std::fabs(a) > MAX_SKEW_DEGREES) continue;
            const double s = row_sharpness(small, a);
            if (s > best_score) best_score = s, best = a;
        }
    }
    return best;
}

// The ink of the paper itself: the most common level, since most of a page is paper.
int paper_level(const cv::Mat& ink) {
    int histogram[256] = {};
    for (int r = 0; r < ink.rows; r += 4) {
        const uint8_t* row = ink.ptr<uint8_t>(r);
        for (int c = 0; c < ink.cols; c += 4) ++histogram[row[c]];
    }
    return int(std::max_element(histogram, histogram + 256) - histogram);
}

std::vector<double> row_profile(const cv::Mat& ink, int top, int bottom, int left, int right) {
    top = std::max(top, 0);
    bottom = std::min(bottom, ink.rows);
    left = std::max(left, 0);
    right = std::min(right, ink.cols);
    std::vector<double> out(size_t(std::max(0, bottom - top)), 0.0);
    for (int r = top; r < bottom; ++r) {
        const uint8_t* row = ink.ptr<uint8_t>(r);
        unsigned sum = 0;
        for (int c = left; c < right; ++c) sum += row[c];
        out[size_t(r - top)] = sum;
    }
    return out;
}

}  // namespace

std::optional<double> falling_edge(const std::vector<double>& profile, int lo, int hi) {
    // fall[k] is how much the profile drops from row k to row k + 1, at the boundary k + 1.
    lo = std::max(lo, 0);
    hi = std::min(hi, int(profile.size()) - 1);
    if (hi - lo < 3) return std::nullopt;
    auto fall = [&](int k) { return profile[size_t(k)] - profile[size_t(k + 1)]; };
    int peak = lo;
    for (int k = lo; k < hi; ++k)
        if (fall(k) > fall(peak)) peak = k;
    if (!(fall(peak) > 0)) return std::nullopt;
    int a = peak, b = peak;
    while (a > lo && fall(a - 1) > 0) --a;
    while (b + 1 < hi && fall(b + 1) > 0) ++b;
    double weight = 0, moment = 0;
    for (int k = a; k <= b; ++k) {
        weight += fall(k);
        moment += fall(k) * (k + 1);
    }
    return moment / weight;
}

image_text find_text_lines(const cv::Mat& grey, double pixels_per_point) {
    CV_Assert(grey.type() == CV_8U);
    const double s = pixels_per_point;
    image_text out;
    cv::Mat ink;
    cv::subtract(cv::Scalar(255), grey, ink);
    out.angle = level_angle(ink, s);
    if (out.angle != 0) {
        const cv::Point2f centre(float(ink.cols) / 2, float(ink.rows) / 2);
        cv::warpAffine(ink, out.ink, cv::getRotationMatrix2D(centre, out.angle, 1.0), ink.size(), cv::INTER_LINEAR,
                       cv::BORDER_CONSTANT, cv::Scalar(0));
    } else {
        out.ink = ink;
    }

    // Where the lines are needs no sharp letters: the ink smoothed over a couple of points along
    // and half a point across, above the paper's own level (a scan's paper is grey), makes thin,
    // faint or broken strokes whole; words are then joined across their gaps.
    cv::Mat soft, dark, joined, labels, stats, centres;
    cv::blur(out.ink, soft, cv::Size(std::max(1, int(std::lround(2 * s))), std::max(1, int(std::lround(0.5 * s)))));
    const int paper = paper_level(soft);
    cv::threshold(soft, dark, std::min(254, paper + INK_ABOVE_PAPER), 255, cv::THRESH_BINARY);
    const int gap = std::max(3, int(std::lround(7 * s)));
    cv::morphologyEx(dark, joined, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(gap, 1)));
    const int n = cv::connectedComponentsWithStats(joined, labels, stats, centres, 8, CV_32S);
    struct piece {
        int top, bottom, left, right;
        double base;  // roughly: the lowest row still holding much of the piece's ink (below it only descenders)
        int widest;   // of a line: the width of its widest piece, whose baseline is the line's
    };
    std::vector<piece> pieces;
    for (int k = 1; k < n; ++k) {
        const int x = stats.at<int>(k, cv::CC_STAT_LEFT), y = stats.at<int>(k, cv::CC_STAT_TOP);
        const int w = stats.at<int>(k, cv::CC_STAT_WIDTH), h = stats.at<int>(k, cv::CC_STAT_HEIGHT);
        // Specks and rules are no letters; a lone narrow piece (a bullet, a "1") may still be.
        if (h < 3 * s || h > 30 * s || w < 1 * s) continue;
        const std::vector<double> rows = row_profile(out.ink, y, y + h, x, x + w);
        const double most = *std::max_element(rows.begin(), rows.end());
        int last = 0;
        for (int r = 0; r < h; ++r)
            if (rows[size_t(r)] >= 0.4 * most) last = r;
        pieces.push_back({y, y + h, x, x + w, double(y + last + 1), w});
    }
    // Pieces whose baselines lie within half a letter's height of each other are one line, as the
    // master's record chains baselines into one line: words, a superscript, a bullet, columns at
    // one height. So is a piece lying mostly within a line's height, whatever its own baseline
    // seems (a word of Hangul syllables without final consonants ends high).
    std::sort(pieces.begin(), pieces.end(), [](const piece& a, const piece& b) { return a.base < b.base; });
    std::vector<piece> lines;
    for (const piece& p : pieces) {
        piece* into = nullptr;
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            const double reach = 0.45 * std::max(it->bottom - it->top, p.bottom - p.top);
            const int overlap = std::min(it->bottom, p.bottom) - std::max(it->top, p.top);
            if (p.base - it->base <= reach || 10 * overlap >= 6 * std::min(it->bottom - it->top, p.bottom - p.top)) {
                into = &*it;
                break;
            }
            if (it->bottom < p.top) break;
        }
        if (!into) {
            lines.push_back(p);
            continue;
        }
        // The line's baseline is its widest piece's.
        if (p.widest > into->widest) into->base = p.base, into->widest = p.widest;
        into->top = std::min(into->top, p.top);
        into->bottom = std::max(into->bottom, p.bottom);
        into->left = std::min(into->left, p.left);
        into->right = std::max(into->right, p.right);
    }
    for (const piece& l : lines)
        if (l.right - l.left >= 4 * s) out.lines.push_back({l.base, double(l.left), double(l.right)});
    std::sort(out.lines.begin(), out.lines.end(), [](const image_line& a, const image_line& b) { return a.base < b.base; });
    // Each line's baseline to a fraction of a pixel: the falling edge of its ink, within 1.5 points.
    for (image_line& l : out.lines) {
        const int top = int(std::floor(l.base - 8 * s));
        const std::vector<double> rows = row_profile(out.ink, top, int(std::ceil(l.base + 4 * s)), int(l.left), int(l.right));
        const int from = std::max(0, top);
        if (auto edge = falling_edge(rows, int(l.base - 1.5 * s) - from, int(l.base + 1.5 * s) - from))
            l.base = *edge + from;
    }
    return out;
}

}  // namespace zor::engine
