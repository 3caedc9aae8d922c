/*
 * Reads one page for stamping: first the directions of its text, then its content written out
 * again. read_page_at finds the page by index and hands it to read_page, which picks the content
 * pass by reading_kind. A failure to count directions ends the reading early, while a failed plain
 * rewrite only leaves the content empty.
 */
#include "reading/page_reading.h"

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

namespace {

// The content run through MuPDF's content writer with no filtering, which is what its syntax
// cleaning does: every operator it can read written again in a standard form.
std::optional<std::string> cleaned_content(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
    // Both start as null so that the clean-up and own() have a defined value even if the first
    // allocation fails.
    fz_buffer* buffer = nullptr;
    pdf_processor* writer = nullptr;
    const bool written = guarded_attempt(
        ctx,
        [&] {
            buffer = fz_new_buffer(ctx, 1024);
            writer = pdf_new_buffer_processor(ctx, buffer, 0);
            pdf_process_contents(ctx, writer, doc, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)),
                                 pdf_dict_get(ctx, page, PDF_NAME(Contents)), nullptr);
            // Closing finishes the writer's output, so it has to come before the buffer's bytes
            // are used.
            pdf_close_processor(ctx, writer);
        },
        [&] { pdf_drop_processor(ctx, writer); });
    // Owned before the early return, so a half-written buffer is released too.
    buffer_ptr owner = own(ctx, buffer);
    if (!written) return std::nullopt;
    return buffer_bytes(ctx, buffer);
}

}  // namespace

page_reading read_page(fz_context* ctx, pdf_document* doc, pdf_obj* page, reading_kind kind) {
    page_reading reading;
    try {
        reading.directions = page_text_directions(ctx, doc, page);
    } catch (const processing_failure& e) {
        reading.failure = e.what();
        return reading;
    }
    if (kind == reading_kind::with_text_sites) {
        // Without a result, content and sites both stay empty; the plain cleaning is not tried in
        // its place.
        if (std::optional<sited_content> sited = rewrite_with_text_sites(ctx, doc, page)) {
            reading.content = std::move(sited->content);
            reading.sites = std::move(sited->sites);
        }
        return reading;
    }
    reading.content = cleaned_content(ctx, doc, page);
    return reading;
}

page_reading read_page_at(fz_context* ctx, pdf_document* doc, int page_index, reading_kind kind) {
    pdf_obj* page = nullptr;
    guarded(ctx, [&] { page = pdf_lookup_page_obj(ctx, doc, page_index); });
    return read_page(ctx, doc, page, kind);
}

}  // namespace zor::engine
