// A traced copy's weak marks: its ID as the document ID (both strings, so that a tool keeping
// either keeps it), in the Info dictionary and in the XMP metadata. Weak because any tool that
// rewrites the file's metadata may drop them; the stamp's geometry carries the copy too.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "engine.h"

namespace zor::engine {

// Puts mark's copy ID into doc's trailer /ID, its Info dictionary (made when there is none) and
// its XMP packet (an RDF description added to the packet, or a packet of the copy's own when the
// document has none or one that is no RDF). Throws processing_failure carrying MuPDF's message.
void put_copy_identity(fz_context* ctx, pdf_document* doc, const copy_mark& mark);

}  // namespace zor::engine
