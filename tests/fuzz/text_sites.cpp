// A traced copy's pass over each page's content (reading/text_sites.h) and the values a copy
// writes at its sites (trace/text_layer.h), from arbitrary bytes read as a PDF: the pass either
// gives up on a page (nullopt) or notes sites within the content it wrote, in order, each shown
// text placed by a site it noted; the values are in order, do not overlap and lie within the
// content, so that writing them cannot run past it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine.h"
#include "mupdf/mupdf_boundary.h"
#include "mupdf/open_bytes.h"
#include "reading/text_sites.h"
#include "trace/page_glyphs.h"
#include "trace/text_layer.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "text_sites: %s\n", what);
    std::abort();
}

void check_page(fz_context* ctx, pdf_document* doc, int index) {
    pdf_obj* page = nullptr;
    zor::engine::guarded(ctx, [&] { page = pdf_lookup_page_obj(ctx, doc, index); });
    const auto sited = zor::engine::rewrite_with_text_sites(ctx, doc, page);
    if (!sited) return;
    const size_t size = sited->content.size();
    size_t last = 0;
    for (const auto& m : sited->sites.moves) {
        if (m.at < last || m.at + m.length > size) fail("a site outside the content or out of order");
        last = m.at;
    }
    for (const auto& s : sited->sites.shown)
        if (s.site >= int(sited->sites.moves.size())) fail("text placed by a site that was not noted");
    zor::engine::text_page_layout layout = zor::engine::text_layout_of(zor::engine::read_page_glyphs(ctx, &doc->super, index));
    for (auto& u : layout.units) u.shifted = true;
    const auto values = zor::engine::text_site_values(
        sited->sites, layout, [](int layer, int p, int slot) { return ((layer * 31 + p * 7 + slot) & 1) ? 1 : -1; }, index);
    size_t end = 0;
    for (const auto& v : values) {
        if (v.at < end || v.at + v.length > size) fail("values that overlap or leave the content");
        end = v.at + v.length;
    }
    (void)zor::engine::with_values(sited->content, values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        zor::engine::mupdf_context ctx;
        const std::string bytes(reinterpret_cast<const char*>(data), size);
        zor::engine::document_ptr doc = zor::engine::open_pdf_bytes(ctx, bytes);
        int pages = 0;
        zor::engine::guarded(ctx, [&] { pages = pdf_count_pages(ctx, doc.get()); });
        for (int i = 0; i < pages && i < 4; ++i) check_page(ctx, doc.get(), i);
    } catch (const zor::engine::processing_failure&) {
        // A file MuPDF cannot open, or a page it cannot read: the job reports it.
    }
    return 0;
}
