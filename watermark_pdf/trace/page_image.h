// A suspect page drawn in grey for the raster reading, when it is a page of pictures (a page
// rasterised by pdftoppm and put back into a PDF by img2pdf, a scan) rather than of text.
#pragma once

#include <optional>

#include <mupdf/fitz.h>
#include <opencv2/core.hpp>

namespace zor::engine {

// Reading more finely gains nothing (a 600 dpi page area-averaged to 300 dpi reads better than
// one drawn at 300), and a 300 dpi letter page is 8.4 MB in grey: at most this, fewer when the
// page's own pictures are coarser.
inline constexpr double MAX_READING_DPI = 300;
// Nor more pixels than this a page (an A3 page at 300 dpi is 35 million): a poster-sized page of
// pictures is read coarser, so that no page takes more than this many bytes drawn.
inline constexpr double MAX_READING_PIXELS = 48e6;
// Pictures must cover this share of the page for it to be read by its pixels.
inline constexpr double MIN_PICTURE_COVER = 0.5;

struct page_image {
    cv::Mat grey;  // CV_8U, 0 black, the page as displayed (its /Rotate applied)
    double pixels_per_point = 0;
};

// Page `index` (0-based) of `doc` drawn in grey at the resolution of its finest picture (at most
// MAX_READING_DPI, or a hair under it where the picture is then decoded at a half or a quarter of
// its size; at most MAX_READING_PIXELS), when pictures cover MIN_PICTURE_COVER of it; nothing for
// a page of text or drawings. Empties the context's store afterwards, so that a long scan is held
// a page at a time.
// Throws processing_failure with MuPDF's message when the page cannot be read or drawn.
std::optional<page_image> draw_picture_page(fz_context* ctx, fz_document* doc, int index);

// Page `index` drawn in grey at `pixels_per_point`, whatever it holds.
page_image draw_grey(fz_context* ctx, fz_document* doc, int index, double pixels_per_point);

}  // namespace zor::engine
