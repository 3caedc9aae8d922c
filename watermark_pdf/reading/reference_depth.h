// How deep MuPDF's save will recurse into a document.
//
// Before writing, MuPDF's garbage collection marks every object reachable from the trailer by
// recursing through each reference it has not seen yet; a long enough chain of references (an
// outline's /Next links, or a hostile file's list of 100,000 objects) overflows the stack and
// ends the process. The same walk is made here without recursion, to refuse such a file instead.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace zor::engine {

// The deepest nesting of dictionaries and arrays, following each indirect object the first time
// it is met, on a walk from the trailer in MuPDF's order. Counting stops past `limit`: the result
// is then limit + 1. An object that cannot be read counts as null, as MuPDF reads it.
int reference_depth(fz_context* ctx, pdf_document* doc, int limit);

}  // namespace zor::engine
