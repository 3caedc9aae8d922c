// One page of a suspect that is a picture (rasterised, scanned), read by its pixels: drawn once,
// turned the way its text reads, its lines found once, then read against as many masters as the
// ledger holds for it.
#pragma once

#include <optional>
#include <vector>

#include <mupdf/fitz.h>
#include <opencv2/core.hpp>

#include "trace/image_layout.h"
#include "trace/image_lines.h"
#include "trace/image_shifts.h"

namespace zor::engine {

struct picture_reading {
    int master_page = -1;             // 0-based content page of the master
    double match = 0;                 // the layout match's score
    double scale = 0;                 // the image's pixels per point of the master page
    std::vector<line_shift> shifts;   // the master page's lines (indices into its recorded lines)
};

class picture_page {
public:
    // Page `index` (0-based) of `doc` when it is a page of pictures (page_image.h), drawn and
    // turned upright (a scan fed upside down or sideways), its lines found; nothing for a page of
    // text or drawings. Throws processing_failure with MuPDF's message when it cannot be drawn.
    static std::optional<picture_page> read(fz_context* ctx, fz_document* doc, int index);

    // The master page of `layout` that this page shows, and the moves of that page's lines (by
    // `amplitude` points, measure_line_shifts); nothing when the page matches no master page,
    // either way up. Not for several threads.
    std::optional<picture_reading> against(const layout_index& layout, double amplitude = 0) const;

    // Degrees the page was turned by (clockwise) to read upright, as its letters show it.
    int turned() const { return turned_; }
    double pixels_per_point() const { return pixels_per_point_; }

private:
    cv::Mat grey_;      // drawn and turned by turned_
    image_text text_;   // its lines
    // Turned half round from there, found when a master asks and the page matches none of its
    // pages the way it is (the letters may not say which way is up).
    mutable std::optional<image_text> flipped_;
    double pixels_per_point_ = 0;
    int turned_ = 0;
};

// Whether the lines of text seem to read upright: Latin letters reach above their bodies
// (ascenders, capitals) more than below them (descenders); Hangul's square syllables, figures and
// pages of few lines do not say, and read as upright. Exposed for tests.
bool seems_upright(const image_text& text, double pixels_per_point);

}  // namespace zor::engine
