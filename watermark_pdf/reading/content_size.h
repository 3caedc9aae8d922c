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

// The most the page's content can decode to, known from its streams' dictionaries without
// decoding: each stream's stored length (never more than the file holds) times the most one
// Flate pass expands. SIZE_MAX when a stream's filters allow no such bound (chained or other
// filters). Throws processing_failure when the page cannot be found.
size_t content_size_bound(fz_context* ctx, pdf_document* doc, int page_index);

// The bytes of the page's content as stored now (the sum of its streams' /Length): after the
// page has been stamped, the size of the rewritten content it holds in memory.
size_t stored_content_bytes(fz_context* ctx, pdf_document* doc, int page_index);

// Keeps the content a job rewrites, which stays in memory until the save, within a budget. A
// page whose content could exceed what is left is decoded once to count it before it is
// rewritten; for the others the bound from their dictionaries is enough, so a book's content is
// decoded only once.
class content_budget {
public:
    explicit content_budget(size_t bytes) : left_(bytes) {}
    // False when the content streams that several pages share, each decoded once and counted
    // once per page that shows it, come to more than is left: a small file can repeat one huge
    // stream on many pages, and such a job is refused before any page is rewritten.
    bool admits_shared_streams(fz_context* ctx, pdf_document* doc, int pages) const;
    // False when the page's content, decoded, is more than is left.
    bool admits(fz_context* ctx, pdf_document* doc, int page_index) const;
    // Counts a rewritten page's content.
    void spend(size_t bytes) { left_ -= bytes < left_ ? bytes : left_; }

private:
    size_t left_;
};

}  // namespace zor::engine
