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

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "reading/page_reading.h"
#include "stamp/diagonal_stamp.h"

namespace zor::engine {

// The start of the resource name of every stamp form (stamp_name() in page_stamp.cpp): what tells
// a page that this engine stamped, traced or not.
inline constexpr std::string_view STAMP_FORM_PREFIX = "ZorStamp";

// How one page's stamp differs from the plain stamp; the defaults give the plain stamp.
struct page_stamp_options {
    // Shifts and code of the stamp's copies. shy_of_diagonal is decided for each page from its
    // rotation (diagonal_stamp.h says why) and is ignored here.
    stamp_variation variation;
    // Names the variation among the document's shared stamps: stamps of one size and settings
    // with the same key share one form, so each distinct variation needs its own key.
    std::string variant_key;
    // Points by which the whole stamp is moved on this page, along the copies' baseline and
    // across it (towards the upper left), as displayed.
    double offset_along = 0, offset_across = 0;
};

// Stamps the page at page_index (0-based) with `text` (empty: DEFAULT_MARK), opacity, font size
// (points) and step (points), clamped and laid out as diagonal_stamp.h describes. Throws
// processing_failure carrying MuPDF's message when reading or changing the page fails.
void add_diagonal_text_watermark(fz_context* ctx, pdf_document* doc, int page_index, std::string_view text,
                                 double opacity, double fontsize, double step,
                                 const page_stamp_options& options = {});

// Takes a page's rewritten content, with its stamp, for the page's new content stream `stream`
// (borrowed from the document), which is empty until the sink fills it.
using content_sink = std::function<void(pdf_obj* stream, std::string content)>;

// As add_diagonal_text_watermark, with the page already read (page_reading.h), by this document
// or by another one opened over the same file. With a sink, the page's rewritten content goes
// to it instead of into the page's content stream.
void stamp_read_page(fz_context* ctx, pdf_document* doc, int page_index, const page_reading& reading,
                     std::string_view text, double opacity, double fontsize, double step,
                     const page_stamp_options& options = {}, const content_sink& sink = {});

// The page's content as rewritten, wrapped so that the graphics state it leaves behind is undone,
// then the stamp drawn with stamp_ops.
std::string wrapped_content_and_stamp(std::string_view content, std::string_view stamp_ops);

// The operators that draw the stamp form `name` from the page's initial coordinates, placed by
// `base` (shared_page_stamp) and moved by the page's offsets (page_stamp_options).
std::string stamp_ops(const fz_matrix& base, double offset_along, double offset_across, const std::string& name);

// What a copy needs to draw one form of a stamp that copies of a batch share: its visible size,
// the inputs and quantities it was laid out from, and the side of the diagonal it keeps to.
struct stamp_form_inputs {
    double width = 0, height = 0, fontsize = 0, step = 0;
    stamp_layout quantities;
    bool shy_of_diagonal = false;
};

// A page stamped once for many copies, each of which draws one of its variant forms with offsets
// of its own: the forms and the page's content stream are placeholders, unique in the document,
// whose bytes each copy gives when it is written (writer/pdf_writer.h's given_streams).
struct shared_page_stamp {
    fz_matrix base{};                // the stamp's space onto the page's initial coordinates
    std::vector<std::string> names;  // each variant's form, as the page's resources name it
    stamp_form_inputs form;          // the same for every variant of the page
};

// Registers `variants` forms of the page's stamp in its resources and gives the page a stream of
// its own; the page's rewritten content (reading.content, required) is left to each copy. Throws
// processing_failure as stamp_read_page does, and when the page's content is kept as stored.
shared_page_stamp stamp_page_for_copies(fz_context* ctx, pdf_document* doc, int page_index, const page_reading& reading,
                                        std::string_view text, double opacity, double fontsize, double step,
                                        int variants);

// The content of a shared stamp's form drawing `variation` (its side of the diagonal is the form's).
std::string stamp_form_content(fz_context* ctx, const stamp_form_inputs& form, stamp_variation variation);

// Drops the document's index of shared stamps (the stamps themselves stay on their pages).
// Harmless when there is none.
void forget_shared_stamps(fz_context* ctx, pdf_document* doc);

}  // namespace zor::engine
