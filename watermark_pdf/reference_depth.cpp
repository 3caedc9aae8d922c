/*
 * Measures how deeply a PDF's dictionaries and arrays nest, following references from the trailer,
 * which counts as level 1. reference_depth walks depth first with one entry in a vector per open
 * container, so deep nesting does not use up the call stack. container_of turns scalars and
 * unreadable references into null, which the walk skips.
 */
#include "reference_depth.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "mupdf_boundary.h"

namespace zor::engine {

namespace {

struct container {
    pdf_obj* obj = nullptr;  // a dictionary or an array
    int next = 0;
    int length = 0;
};

// The resolved value of obj when it is a dictionary or array, else null. A reference that
// cannot be read is null.
pdf_obj* container_of(fz_context* ctx, pdf_obj* obj, int& length) {
    pdf_obj* found = nullptr;
    length = 0;
    fz_var(found);
    fz_try(ctx) {
        pdf_obj* value = pdf_resolve_indirect(ctx, obj);
        if (pdf_is_dict(ctx, value)) {
            found = value;
            length = pdf_dict_len(ctx, value);
        } else if (pdf_is_array(ctx, value)) {
            found = value;
            length = pdf_array_len(ctx, value);
        }
    }
    fz_catch(ctx) {
        found = nullptr;
    }
    return found;
}

}  // namespace

int reference_depth(fz_context* ctx, pdf_document* doc, int limit) {
    pdf_obj* trailer = nullptr;
    guarded(ctx, [&] { trailer = pdf_trailer(ctx, doc); });
    std::vector<container> path;
    std::unordered_set<int> seen;
    int length = 0;
    if (pdf_obj* top = container_of(ctx, trailer, length)) path.push_back({top, 0, length});
    int deepest = int(path.size());
    while (!path.empty()) {
        container& top = path.back();
        if (top.next == top.length) {
            path.pop_back();
            continue;
        }
        pdf_obj* parent = top.obj;
        // The index moves on before the descent, so the parent resumes at its next entry. top must
        // not be used after the push_back below, which may move the vector's storage.
        int at = top.next++;
        pdf_obj* value = nullptr;
        int num = 0;
        guarded(ctx, [&] {
            value = pdf_is_dict(ctx, parent) ? pdf_dict_get_val(ctx, parent, at) : pdf_array_get(ctx, parent, at);
            num = pdf_is_indirect(ctx, value) ? pdf_to_num(ctx, value) : 0;
        });
        // A numbered object is entered once, on the first path that reaches it, which also ends
        // cycles. Direct values have num 0 and skip the test.
        if (num != 0 && !seen.insert(num).second) continue;
        pdf_obj* inner = container_of(ctx, value, length);
        if (!inner) continue;
        path.push_back({inner, 0, length});
        deepest = std::max(deepest, int(path.size()));
        if (deepest > limit) return limit + 1;
    }
    return deepest;
}

}  // namespace zor::engine
