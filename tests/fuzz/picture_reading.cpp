// Reading a page image by its pixels (the reader of rasterised suspects): its lines found, matched
// to a master page's recorded lines, their moves measured, from arbitrary bytes read against a
// master of eight pages of prose laid out as a book's.
//
// The bytes: width and height in steps of 4 pixels (one byte each, at least 1), the resolution in
// 1/32 pixels per point (one byte, at least 1), then either pixels (the rest, repeated to fill
// the image) or, when the fourth byte is odd, dark rectangles on white paper (5 bytes each: x and
// y in steps of 4 pixels, width and height in pixels, grey level), so that inputs draw lines of
// text easily. Reading must give lines inside the image, a match only to a page the master has,
// moves only of that page's lines and finite.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "trace/image_layout.h"
#include "trace/image_lines.h"
#include "trace/image_shifts.h"

namespace {

using namespace zor::engine;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "picture_reading: %s\n", what);
    std::abort();
}

// Eight pages of a book: a heading on some, paragraphs of lines 13.2 pt apart (full lines of one
// width, the first indented, the last short), code lines, a page number.
std::vector<std::vector<recorded_line>> book() {
    uint32_t state = 12345;
    auto next = [&](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    std::vector<std::vector<recorded_line>> out;
    for (int p = 0; p < 8; ++p) {
        std::vector<recorded_line> lines;
        double y = 72;
        if (next(3) == 0) {
            lines.push_back({y, 72, 72 + 150 + double(next(200)), 14, 30});
            y += 26;
        }
        while (y < 700) {
            for (uint32_t k = 0, n = 2 + next(6); k < n && y < 700; ++k, y += 13.2)
                lines.push_back({y, k == 0 ? 90.0 : 72.0, k + 1 == n ? 112 + double(next(380)) : 540, 10.5, 70});
            y += 6;
        }
        lines.push_back({740, 300, 306, 10.5, 1});
        out.push_back(std::move(lines));
    }
    return out;
}

const layout_index& master() {
    static const layout_index index(book());
    return index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const int w = 4 * std::max<int>(1, data[0]), h = 4 * std::max<int>(1, data[1]);
    const double pixels_per_point = std::max<int>(1, data[2]) / 32.0;
    cv::Mat grey(h, w, CV_8U, cv::Scalar(255));
    const std::uint8_t* rest = data + 4;
    const std::size_t left = size - 4;
    if (data[3] % 2 == 0) {
        if (left > 0)
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c) grey.at<uint8_t>(r, c) = rest[(std::size_t(r) * std::size_t(w) + std::size_t(c)) % left];
    } else {
        for (std::size_t k = 0; k + 5 <= left; k += 5) {
            const cv::Rect box(4 * rest[k], 4 * rest[k + 1], rest[k + 2], std::max(1, rest[k + 3] / 8));
            cv::rectangle(grey, box & cv::Rect(0, 0, w, h), cv::Scalar(rest[k + 4]), cv::FILLED);
        }
    }
    const image_text text = find_text_lines(grey, pixels_per_point);
    if (!(std::fabs(text.angle) <= 3)) fail("a turn beyond the straightening's reach");
    if (text.ink.size() != grey.size()) fail("the straightened image changed size");
    for (const image_line& l : text.lines)
        if (!(l.left >= 0 && l.right <= w && l.left < l.right && l.base >= 0 && l.base <= h)) fail("a line outside the image");
    const auto match = master().best(text.lines, pixels_per_point);
    if (!match) return 0;
    if (match->master_page < 0 || match->master_page >= master().pages()) fail("a page the master lacks");
    if (!(match->score >= 0.55 && match->score <= 1 && match->runner_up >= 0 && match->runner_up <= match->score))
        fail("a match's score out of range");
    const auto& lines = master().page(match->master_page);
    for (const line_shift& s : measure_line_shifts(text.ink, lines, match->fit))
        if (s.line < 0 || size_t(s.line) >= lines.size() || !std::isfinite(s.shift)) fail("a move of no line, or not finite");
    return 0;
}
