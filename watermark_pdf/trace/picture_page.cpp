#include "trace/picture_page.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "trace/page_image.h"

namespace zor::engine {

namespace {

// Ink below the letters' bodies over ink above them that makes a page seem upside down.
constexpr double UPSIDE_DOWN_RATIO = 1.2;

cv::Mat turned_by(const cv::Mat& grey, int degrees) {
    if (degrees == 0) return grey;
    cv::Mat out;
    cv::rotate(grey, out, degrees == 90 ? cv::ROTATE_90_CLOCKWISE : degrees == 180 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
    return out;
}

// Lines of 40 points and more: what tells a page of text.
int long_lines(const image_text& text, double pixels_per_point) {
    return int(std::count_if(text.lines.begin(), text.lines.end(),
                             [&](const image_line& l) { return l.right - l.left >= 40 * pixels_per_point; }));
}

}  // namespace

bool seems_upright(const image_text& text, double pixels_per_point) {
    const double s = pixels_per_point;
    double above = 0, below = 0;
    int counted = 0;
    for (const image_line& l : text.lines) {
        if (l.right - l.left < 40 * s) continue;
        const int top = std::max(0, int(l.base - 16 * s)), bottom = std::min(text.ink.rows, int(l.base + 8 * s));
        std::vector<double> rows(size_t(std::max(0, bottom - top)), 0.0);
        for (int r = top; r < bottom; ++r) {
            const uint8_t* p = text.ink.ptr<uint8_t>(r);
            for (int c = int(l.left); c < int(l.right); ++c) rows[size_t(r - top)] += p[c];
        }
        // The letters' bodies: the rows holding at least half the most ink, around the inkiest row
        // just above the baseline found.
        const int from = std::clamp(int(l.base - 8 * s) - top, 0, int(rows.size())),
                  to = std::clamp(int(l.base + 2 * s) - top, 0, int(rows.size()));
        if (to - from < 2) continue;
        const int peak = int(std::max_element(rows.begin() + from, rows.begin() + to) - rows.begin());
        const double most = rows[size_t(peak)];
        int a = peak, b = peak;
        while (a > 0 && rows[size_t(a - 1)] >= 0.5 * most) --a;
        while (b + 1 < int(rows.size()) && rows[size_t(b + 1)] >= 0.5 * most) ++b;
        // Ascenders rise about half a body's height above it, descenders sink about as far below:
        // bands of that height, short of the neighbouring lines.
        const int reach = std::max(1, int(0.6 * (b - a + 1)));
        for (int r = std::max(0, a - reach); r < a; ++r) above += rows[size_t(r)];
        for (int r = b + 1; r <= std::min(int(rows.size()) - 1, b + reach); ++r) below += rows[size_t(r)];
        ++counted;
    }
    return counted < 3 || below <= UPSIDE_DOWN_RATIO * above;
}

std::optional<picture_page> picture_page::read(fz_context* ctx, fz_document* doc, int index) {
    std::optional<page_image> image = draw_picture_page(ctx, doc, index);
    if (!image) return std::nullopt;
    const double s = image->pixels_per_point;
    picture_page out;
    out.pixels_per_point_ = s;
    out.grey_ = std::move(image->grey);
    out.text_ = find_text_lines(out.grey_, s);
    // A sheet scanned sideways shows its lines running down: the quarter turn with the more lines
    // of text is the page's.
    if (out.grey_.cols > out.grey_.rows) {
        cv::Mat quarter = turned_by(out.grey_, 90);
        image_text sideways = find_text_lines(quarter, s);
        if (long_lines(sideways, s) > long_lines(out.text_, s)) {
            out.grey_ = std::move(quarter);
            out.text_ = std::move(sideways);
            out.turned_ = 90;
        }
    }
    // Upside down, by the look of its letters: turned half round (and back, if no master says so).
    if (!seems_upright(out.text_, s)) {
        out.grey_ = turned_by(out.grey_, 180);
        out.text_ = find_text_lines(out.grey_, s);
        out.turned_ = (out.turned_ + 180) % 360;
    }
    return out;
}

std::optional<picture_reading> picture_page::against(const layout_index& layout, double amplitude) const {
    auto read = [&](const image_text& text) -> std::optional<picture_reading> {
        const auto match = layout.best(text.lines, pixels_per_point_);
        if (!match) return std::nullopt;
        picture_reading out;
        out.master_page = match->master_page;
        out.match = match->score;
        out.scale = match->fit.pixels_per_point_y();
        out.shifts = measure_line_shifts(text.ink, layout.page(match->master_page), match->fit, amplitude);
        return out;
    };
    if (auto r = read(text_)) return r;
    if (!flipped_) flipped_ = find_text_lines(turned_by(grey_, 180), pixels_per_point_);
    return read(*flipped_);
}

}  // namespace zor::engine
