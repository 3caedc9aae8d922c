// How large a page's content is once decoded, found without holding it: a few kilobytes of
// deflated content can decode to gigabytes.
#pragma once

#include <cstddef>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace zor::engine {

// The decoded bytes of the content of the page at page_index (0-based), all of its streams
// together, read through a small fixed buffer. Counting stops past `limit`: the result is then
// limit + 1. Content that cannot be decoded to its end counts as far as it can be, as the page
// will be read. Throws processing_failure when the page cannot be found.
size_t decoded_content_bytes(fz_context* ctx, pdf_document* doc, int page_index, size_t limit);

}  // namespace zor::engine
