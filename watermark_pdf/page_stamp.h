// Laying the diagonal text stamp (diagonal_stamp.h) over one page of a document open in MuPDF.
//
// The stamp becomes a form XObject of the document, drawn after all of the page's content from
// the page's initial coordinate system. The page's content is rewritten once by MuPDF's content
// filter (syntax cleaning, the cleaning the saved file gets) and wrapped in as many q/Q pairs as
// it needs, so no transformation, clip or colour it leaves behind reaches the stamp. The form
// covers the page's visible rectangle (crop box within media box, turned by /Rotate), and its
// copies run at 45 degrees rising to the right as the page is displayed.
//
// Stamps are shared within a document: each distinct combination of visible size, mark, font
// size, opacity and spacing is built once, and every page needing it refers to the same form,
// font and graphics-state objects. A mark with characters outside Helvetica-Bold's encoding gets
// its fallback fonts (stamp_fonts.h) embedded once per document, shared by all its stamps. The index of built stamps lives in the document's catalog
// under a private key while the job runs; forget_shared_stamps() removes it and must be called
// before the document is saved.
#pragma once

#include <string_view>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace zor::engine {

// Stamps the page at page_index (0-based) with `text` (empty: DEFAULT_MARK), opacity, font size
// (points) and step (points), clamped and laid out as diagonal_stamp.h describes. Throws
// processing_failure carrying MuPDF's message when reading or changing the page fails.
void add_diagonal_text_watermark(fz_context* ctx, pdf_document* doc, int page_index, std::string_view text,
                                 double opacity, double fontsize, double step);

// Drops the document's index of shared stamps (the stamps themselves stay on their pages).
// Harmless when there is none.
void forget_shared_stamps(fz_context* ctx, pdf_document* doc);

}  // namespace zor::engine
