// Links whose destination is no page of the document.
//
// A file cut down to some of its pages (pdftk's cat, for one) keeps the link annotations of the
// pages it kept, and their destinations still refer to pages it left out: to objects the file no
// longer holds. MuPDF's save writes such a reference as null ("[null /XYZ 0 792 0]"), which
// readers report as a bad destination, once for every such link. A link that can go nowhere is
// dropped from its page instead.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace zor::engine {

// Removes from every page's /Annots each link annotation whose explicit destination (its /Dest,
// or the /D of its GoTo action) names as its page null, an object the file does not hold, or any
// object that is not one of the document's pages. Destinations by page number or by name, and
// every other annotation, stay as they are. Returns how many links were removed. Throws
// processing_failure with MuPDF's message.
int drop_dead_links(fz_context* ctx, pdf_document* doc);

}  // namespace zor::engine
