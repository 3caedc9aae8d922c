/*
 * Opens a PDF in a MuPDF context of its own, loads one page, scales it to the wanted size and
 * returns the drawing as PNG bytes. Each object MuPDF creates inside guarded() is handed at once
 * to an owner, so a later failure still releases it.
 */
#include "preview.h"

#include <algorithm>

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

std::optional<std::string> render_page_png(const std::filesystem::path& pdf, int page_1based, int max_side) {
    mupdf_context ctx;
    const std::string path = pdf.string();
    const char* path_c = path.c_str();

    pdf_document* raw_doc = nullptr;
    guarded(ctx, [&] { raw_doc = pdf_open_document(ctx, path_c); });
    document_ptr doc = own(ctx, raw_doc);

    int count = 0;
    guarded(ctx, [&] { count = pdf_count_pages(ctx, doc.get()); });
    // Checked before loading, since MuPDF counts pages from 0.
    if (page_1based < 1 || page_1based > count) return std::nullopt;

    pdf_page* raw_page = nullptr;
    guarded(ctx, [&] { raw_page = pdf_load_page(ctx, doc.get(), page_1based - 1); });
    page_ptr page = own(ctx, raw_page);

    fz_rect bounds{};
    guarded(ctx, [&] { bounds = fz_bound_page(ctx, &page->super); });
    const float longer = std::max(bounds.x1 - bounds.x0, bounds.y1 - bounds.y0);
    // A page 842 points long with max_side 421 gets 0.5; with 4210 it would get 5 and is cut to 2
    // below. A page without extent is drawn at 1.
    float scale = longer > 0 ? static_cast<float>(std::max(max_side, 1)) / longer : 1.0f;
    scale = std::min(scale, 2.0f);

    fz_pixmap* raw_pix = nullptr;
    guarded(ctx, [&] {
        raw_pix = fz_new_pixmap_from_page(ctx, &page->super, fz_scale(scale, scale), fz_device_rgb(ctx), 0);
    });
    pixmap_ptr pix(raw_pix, {ctx});

    fz_buffer* raw_png = nullptr;
    guarded(ctx, [&] { raw_png = fz_new_buffer_from_pixmap_as_png(ctx, pix.get(), fz_default_color_params); });
    buffer_ptr png = own(ctx, raw_png);
    return buffer_bytes(ctx, png.get());
}

}  // namespace zor::engine
