// What stamping a page needs to know of its content, read without changing the document: the
// content rewritten by MuPDF's syntax cleaning and the directions of its text. Reading is most of
// the work of stamping a book, so it can run on other threads, each with a document of its own
// opened over the same file (reading/read_ahead.h), while the job's thread lays the stamps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "reading/text_direction.h"
#include "reading/text_sites.h"
#include "trace_read.h"

namespace zor::engine {

// What the record of a traced copy's master keeps of one page: its signature and its lines, as
// the record writes them (trace_read.h), read before anything is drawn on the page.
struct recorded_page {
    std::vector<uint32_t> signature;
    text_page_layout text;
};

struct page_reading {
    // The content as the syntax cleaning writes it; nullopt when the cleaning cannot write it back
    // (stamp/content_as_stored.h), and then the page keeps its content as stored.
    std::optional<std::string> content;
    text_directions directions;
    // MuPDF's words when the text directions could not be counted, which fails the page; the
    // content is then not read.
    std::optional<std::string> failure;
    // For a traced copy, where its text can be moved (reading/text_sites.h); content then holds
    // what that pass wrote. Absent when not asked for or when the content could not be rewritten.
    std::optional<text_sites> sites;
    // For the first traced copy of a master, the page as its record keeps it, when whoever read
    // the page was asked for it too (reading/read_ahead.h).
    std::optional<recorded_page> recorded;
};

// What a page is read for: stamping alone, or a traced copy whose text moves too.
enum class reading_kind { plain, with_text_sites };

// Reads the page whose dictionary is `page`. Never throws for what the page holds; throws
// processing_failure only when memory runs out.
page_reading read_page(fz_context* ctx, pdf_document* doc, pdf_obj* page, reading_kind kind = reading_kind::plain);

// read_page of the page at page_index (0-based); throws processing_failure when there is none.
page_reading read_page_at(fz_context* ctx, pdf_document* doc, int page_index, reading_kind kind = reading_kind::plain);

}  // namespace zor::engine
