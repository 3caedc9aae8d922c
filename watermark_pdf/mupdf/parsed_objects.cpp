#include "mupdf/parsed_objects.h"

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

void forget_parsed_object(fz_context* ctx, pdf_document* doc, int num) {
    if (num <= 0 || num >= pdf_xref_len(ctx, doc)) return;
    // The first change to a document opens a section of the cross-reference table of its own,
    // which holds every object changed or made since.
    if (doc->num_incremental_sections > 0 && pdf_xref_is_incremental(ctx, doc, num)) return;
    pdf_xref_entry* entry = pdf_get_xref_entry(ctx, doc, num);
    // Only what can be read again: an object of the file, at an offset or in an object stream.
    if (!doc->file || !entry || !entry->obj || entry->stm_buf) return;
    if (!(entry->type == 'o' || (entry->type == 'n' && entry->ofs > 0))) return;
    if (pdf_obj_refs(ctx, entry->obj) != 1) return;
    pdf_drop_obj(ctx, entry->obj);
    entry->obj = nullptr;
}

void forget_parsed_objects(fz_context* ctx, pdf_document* doc) {
    guarded(ctx, [&] {
        const int n = pdf_xref_len(ctx, doc);
        for (int num = 1; num < n; ++num) forget_parsed_object(ctx, doc, num);
    });
}

}  // namespace zor::engine
