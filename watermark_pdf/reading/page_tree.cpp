#include "reading/page_tree.h"

#include <cfloat>
#include <unordered_set>
#include <vector>

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

namespace {

// A page-tree node on the walk's path from the root.
struct node_visit {
    pdf_obj* node = nullptr;  // the node's dictionary
    pdf_obj* ref = nullptr;   // the entry that lists it: an indirect reference, or the dictionary itself
    pdf_obj* kids = nullptr;
    int kid_count = 0;
    int next = 0;   // index of the next kid to look at
    int pages = 0;  // pages found below it so far
};

node_visit visit_of(fz_context* ctx, pdf_obj* node, pdf_obj* ref) {
    node_visit v;
    v.node = node;
    v.ref = ref;
    guarded(ctx, [&] {
        v.kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
        v.kid_count = pdf_array_len(ctx, v.kids);
    });
    return v;
}

void settle_count(fz_context* ctx, pdf_obj* node, int pages) {
    guarded(ctx, [&] {
        pdf_obj* count = pdf_dict_get(ctx, node, PDF_NAME(Count));
        if (!pdf_is_int(ctx, count) || pdf_to_int(ctx, count) != pages) pdf_dict_put_int(ctx, node, PDF_NAME(Count), pages);
    });
}

enum class kid_kind { not_a_dictionary, page, node };

}  // namespace

int mend_page_tree(fz_context* ctx, pdf_document* doc) {
    pdf_obj* root_ref = nullptr;
    pdf_obj* root = nullptr;
    guarded(ctx, [&] {
        root_ref = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Pages));
        root = pdf_resolve_indirect(ctx, root_ref);
        if (!pdf_is_dict(ctx, root)) {
            root = nullptr;
        } else if (pdf_dict_get(ctx, root, PDF_NAME(Parent))) {
            // A root with a parent makes every inherited look-up climb into a loop.
            pdf_dict_del(ctx, root, PDF_NAME(Parent));
        }
    });
    // Without one, the file lost it (to a truncation, a broken cross-reference table) or never
    // had one: either way it is damaged, which "no pages" would not say.
    if (!root) throw processing_failure("페이지 트리를 찾을 수 없습니다");

    // Every node and page is visited once: a second visit would mean a cycle, or a subtree
    // listed twice, which can multiply a small file into billions of pages.
    std::unordered_set<pdf_obj*> seen{root};
    std::vector<node_visit> path{visit_of(ctx, root, root_ref)};
    int total = 0;
    while (!path.empty()) {
        node_visit& top = path.back();
        if (top.next == top.kid_count) {
            int pages = top.pages;
            settle_count(ctx, top.node, pages);
            path.pop_back();
            (path.empty() ? total : path.back().pages) += pages;
            continue;
        }
        pdf_obj* kids = top.kids;
        pdf_obj* parent_ref = top.ref;
        int at = top.next++;
        pdf_obj* ref = nullptr;
        pdf_obj* kid = nullptr;
        kid_kind kind = kid_kind::not_a_dictionary;
        guarded(ctx, [&] {
            ref = pdf_array_get(ctx, kids, at);
            kid = pdf_resolve_indirect(ctx, ref);
            if (pdf_is_dict(ctx, kid)) {
                // The rule MuPDF's page look-up uses to tell a node from a page.
                pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
                int is_node = type ? pdf_name_eq(ctx, type, PDF_NAME(Pages))
                                   : pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !pdf_dict_get(ctx, kid, PDF_NAME(MediaBox));
                kind = is_node ? kid_kind::node : kid_kind::page;
                // MuPDF scales a page by its /UserUnit as it stands: zero, a negative number or
                // a name makes the page, and the stamp placed on it, vanish or turn over. The
                // unit is a positive number; without one a page is in points.
                pdf_obj* unit = pdf_dict_get(ctx, kid, PDF_NAME(UserUnit));
                float scale = pdf_to_real(ctx, unit);
                if (!is_node && unit && !(scale > 0 && scale < FLT_MAX)) pdf_dict_del(ctx, kid, PDF_NAME(UserUnit));
                // Inherited attributes are looked up through /Parent, which must lead back up
                // the way the walk came down. A direct node cannot be referred to; it keeps its own.
                pdf_obj* parent = pdf_dict_get(ctx, kid, PDF_NAME(Parent));
                if (pdf_is_indirect(ctx, parent_ref) &&
                    (!pdf_is_indirect(ctx, parent) || pdf_to_num(ctx, parent) != pdf_to_num(ctx, parent_ref)))
                    pdf_dict_put(ctx, kid, PDF_NAME(Parent), parent_ref);
            }
        });
        if (kind == kid_kind::not_a_dictionary) throw processing_failure("페이지 트리에 읽을 수 없는 페이지가 있습니다");
        if (!seen.insert(kid).second) throw processing_failure("페이지 트리에 같은 페이지나 노드가 두 번 나옵니다");
        if (kind == kid_kind::page) {
            ++top.pages;
        } else {
            path.push_back(visit_of(ctx, kid, ref));
        }
    }
    return total;
}

}  // namespace zor::engine
