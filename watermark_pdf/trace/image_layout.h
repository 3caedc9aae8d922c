// Which master page a page image shows, told by where its lines of text lie: an image has no text
// to match by, and identify has the master's recorded lines, never its pixels.
//
// A master page is its recorded lines: baseline, first and last extent along it, in points (y
// down from the top of the page as displayed). A page image gives its lines in pixels
// (image_lines.h). The two are compared under an unknown offset and a scale close to the image's
// resolution (the image's own, and the one a print scaled to fit its paper shows in the ratios
// of long lines' lengths): each pair of an image line and a recorded line of about its length
// votes for the offset that would put one on the other; the strongest offsets are refined by
// least squares (scale and offset, each way) on the lines whose baseline and both ends then
// agree. A page's score is the share of its recorded lines so found, over the larger of the two
// line counts.
#pragma once

#include <optional>
#include <vector>

#include "trace/image_lines.h"

namespace zor::engine {

// A line of a master page as its record has it: baseline, first origin and last origin plus
// advance, points; its font size and its glyphs, for measuring it; whether traced copies move it.
struct recorded_line {
    double y = 0, x0 = 0, x1 = 0;
    double size = 0;
    int glyphs = 0;
    bool shifted = false;
};

// Points of the master page to pixels of the image: u = (ax x + bx) scale, v = (ay y + by) scale.
struct layout_fit {
    double scale = 1;
    double ax = 1, bx = 0, ay = 1, by = 0;
    double u(double x) const { return (ax * x + bx) * scale; }
    double v(double y) const { return (ay * y + by) * scale; }
    double pixels_per_point_y() const { return ay * scale; }
};

struct layout_match {
    int master_page = -1;
    double score = 0;      // share of lines matched, 0..1
    double runner_up = 0;  // the best score of any other master page
    layout_fit fit;
};

// A match is claimed at this score, and only this far ahead of every other page: true pages of
// the R manuals score 0.66 to 1, the best page of another book of the same layout at most 0.36.
inline constexpr double LAYOUT_MATCH_MIN = 0.55;
inline constexpr double LAYOUT_MATCH_MARGIN = 0.25;
// Fewer lines than this found on both never tell a page (a title, a page of one figure).
inline constexpr int LAYOUT_MATCH_MIN_LINES = 5;

class layout_index {
public:
    // The recorded lines of each content page of the master, 0-based.
    explicit layout_index(std::vector<std::vector<recorded_line>> pages);

    // The master page the image's lines show, when one scores LAYOUT_MATCH_MIN and leads every
    // other by LAYOUT_MATCH_MARGIN; nothing otherwise (a blank page, a figure, another book, two
    // master pages laid out alike). `pixels_per_point` is the image's resolution (> 0).
    std::optional<layout_match> best(const std::vector<image_line>& lines, double pixels_per_point) const;

    const std::vector<recorded_line>& page(int master_page) const { return pages_[size_t(master_page)]; }
    int pages() const { return int(pages_.size()); }

private:
    std::vector<std::vector<recorded_line>> pages_;
    std::vector<std::vector<recorded_line>> by_height_;  // each page's lines sorted by baseline
    std::vector<std::vector<double>> long_lengths_;  // each page's lines of 100 points and more
};

// The score and fit of one master page's lines (sorted by baseline) against an image's lines in
// points at a given scale (image pixels over that scale). Exposed for tests.
struct page_score {
    double score = 0;
    int matched = 0;
    layout_fit fit;
};
page_score score_page(const std::vector<recorded_line>& master_by_height, const std::vector<recorded_line>& image_points);

}  // namespace zor::engine
