// Which way a page's own text reads as displayed: text extractors sort glyphs into horizontal
// and vertical reading directions, and the stamp takes the side of an exact diagonal that the
// page's text uses least (diagonal_stamp.h, stamp_variation::shy_of_diagonal).
#pragma once

#include <mupdf/pdf.h>

namespace zor::engine {

struct text_directions {
    long rightwards = 0;  // glyphs whose baseline runs to the right as displayed
    long upwards = 0;     // glyphs whose baseline runs upwards as displayed
};

// Counts the glyphs of the page whose dictionary is `page` by the direction of their baselines,
// as displayed (the page's /Rotate applied). Text of every rendering mode counts, invisible text
// too: an extractor reads it all. Only reads the document. Throws processing_failure carrying
// MuPDF's message.
text_directions page_text_directions(fz_context* ctx, pdf_document* doc, pdf_obj* page);

}  // namespace zor::engine
