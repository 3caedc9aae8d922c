// MuPDF keeps every object it has parsed for as long as the document is open, and parsing one
// object of an object stream parses the whole stream. A reader that goes through a whole book, or
// the writer saving one, would end up holding all of it; objects that the file holds as they are
// can be let go once used, and MuPDF parses them again if they are needed again.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace zor::engine {

// Drops MuPDF's parsed copy of object `num` if nothing but the cross-reference table holds it and
// the file holds it as it is: an object the job changed or made stays. Only MuPDF calls.
void forget_parsed_object(fz_context* ctx, pdf_document* doc, int num);

// forget_parsed_object for every object of the document. Throws processing_failure.
void forget_parsed_objects(fz_context* ctx, pdf_document* doc);

}  // namespace zor::engine
