#include "reading/dead_links.h"

#include <unordered_set>

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

namespace {

// What the explicit destination of a link annotation names as its page.
struct link_target {
    bool explicit_page = false;  // the destination is an array whose first element is not a number
    int num = 0;                 // that element's object number; 0 when it is null or no reference
};

// Only MuPDF calls.
link_target target_of(fz_context* ctx, pdf_obj* annot) {
    link_target t;
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Link))) return t;
    pdf_obj* dest = pdf_dict_get(ctx, annot, PDF_NAME(Dest));
    if (!dest) {
        pdf_obj* action = pdf_dict_get(ctx, annot, PDF_NAME(A));
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo)))
            dest = pdf_dict_get(ctx, action, PDF_NAME(D));
    }
    if (!pdf_is_array(ctx, dest)) return t;
    pdf_obj* page = pdf_array_get(ctx, dest, 0);
    // A page number (used by some producers, and by every destination into another file).
    if (pdf_is_number(ctx, page)) return t;
    t.explicit_page = true;
    // A reference to an object the file does not hold reads as null.
    if (pdf_is_indirect(ctx, page) && !pdf_is_null(ctx, page)) t.num = pdf_to_num(ctx, page);
    return t;
}

}  // namespace

int drop_dead_links(fz_context* ctx, pdf_document* doc) {
    int pages = 0;
    guarded(ctx, [&] { pages = pdf_count_pages(ctx, doc); });
    std::unordered_set<int> page_objects;
    for (int i = 0; i < pages; ++i) {
        int num = 0;
        guarded(ctx, [&] { num = pdf_to_num(ctx, pdf_lookup_page_obj(ctx, doc, i)); });
        page_objects.insert(num);
    }
    int dropped = 0;
    for (int i = 0; i < pages; ++i) {
        pdf_obj* annots = nullptr;
        int count = 0;
        guarded(ctx, [&] {
            annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, i), PDF_NAME(Annots));
            count = pdf_array_len(ctx, annots);
        });
        for (int k = count - 1; k >= 0; --k) {
            link_target t;
            guarded(ctx, [&] { t = target_of(ctx, pdf_array_get(ctx, annots, k)); });
            if (!t.explicit_page || (t.num != 0 && page_objects.count(t.num))) continue;
            guarded(ctx, [&] { pdf_array_delete(ctx, annots, k); });
            ++dropped;
        }
    }
    return dropped;
}

}  // namespace zor::engine
