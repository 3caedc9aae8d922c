#include "reading/reference_depth.h"

#include <algorithm>
#include <vector>

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

namespace {

struct container {
    pdf_obj* obj = nullptr;  // a dictionary or an array
    int next = 0;
    int length = 0;
};

// The resolved value of obj when it is a dictionary or array, else null; a reference that cannot
// be read resolves to null. Only MuPDF calls, none of which throws here: MuPDF reports an object
// it cannot load as a warning and null.
pdf_obj* container_of(fz_context* ctx, pdf_obj* obj, int& length) {
    pdf_obj* value = pdf_resolve_indirect(ctx, obj);
    if (pdf_is_dict(ctx, value)) {
        length = pdf_dict_len(ctx, value);
        return value;
    }
    if (pdf_is_array(ctx, value)) {
        length = pdf_array_len(ctx, value);
        return value;
    }
    return nullptr;
}

}  // namespace

int reference_depth(fz_context* ctx, pdf_document* doc, int limit) {
    int objects = 0;
    guarded(ctx, [&] { objects = pdf_xref_len(ctx, doc); });
    // Everything the walk needs is made before it starts, so that the walk itself is one stretch
    // of MuPDF calls: on a large book it visits millions of entries.
    std::vector<unsigned char> seen(static_cast<size_t>(std::max(objects, 0)) + 1, 0);
    std::vector<container> path(static_cast<size_t>(std::max(limit, 0)) + 2);
    int deepest = 0;
    guarded(ctx, [&] {
        int depth = 0;
        int length = 0;
        if (pdf_obj* top = container_of(ctx, pdf_trailer(ctx, doc), length)) path[depth++] = {top, 0, length};
        deepest = depth;
        while (depth > 0 && deepest <= limit) {
            container& top = path[depth - 1];
            if (top.next == top.length) {
                --depth;
                continue;
            }
            const int at = top.next++;
            pdf_obj* value = pdf_is_dict(ctx, top.obj) ? pdf_dict_get_val(ctx, top.obj, at) : pdf_array_get(ctx, top.obj, at);
            if (pdf_is_indirect(ctx, value)) {
                const int num = pdf_to_num(ctx, value);
                if (num <= 0 || num >= objects || seen[num]) continue;
                seen[num] = 1;
            }
            pdf_obj* inner = container_of(ctx, value, length);
            if (!inner) continue;
            path[depth++] = {inner, 0, length};
            deepest = std::max(deepest, depth);
        }
    });
    return deepest > limit ? limit + 1 : deepest;
}

}  // namespace zor::engine
