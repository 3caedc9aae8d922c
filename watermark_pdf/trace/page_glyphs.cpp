/*
 * Loads one page, has MuPDF build its structured text, and flattens the blocks, lines and
 * characters into a list of plain numbers that stays valid after the MuPDF objects are released.
 */
#include "trace/page_glyphs.h"

#include <cmath>

#include "mupdf/mupdf_boundary.h"

namespace zor::engine {

page_glyphs read_page_glyphs(fz_context* ctx, fz_document* doc, int index) {
    fz_page* page = nullptr;
    guarded(ctx, [&] { page = fz_load_page(ctx, doc, index); });
    // MuPDF raises errors by longjmp, which skips C++ destructors, so the owner is made outside
    // the guarded call.
    fz_page_ptr page_owner(page, {ctx});
    fz_stext_page* text = nullptr;
    fz_rect bounds{};
    guarded(ctx, [&] {
        bounds = fz_bound_page(ctx, page);
        // Whitespace as drawn, ligatures as drawn: glyphs are counted one by one.
        fz_stext_options options;
        options.flags = FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_PRESERVE_LIGATURES;
        options.scale = 1;
        text = fz_new_stext_page_from_page(ctx, page, &options);
    });
    stext_ptr text_owner(text, {ctx});
    page_glyphs out;
    out.x0 = bounds.x0;
    out.y0 = bounds.y0;
    out.x1 = bounds.x1;
    out.y1 = bounds.y1;
    // Walking the finished lists calls no MuPDF function that could fail.
    for (fz_stext_block* block = text->first_block; block; block = block->next) {
        // The block's `u` is a union: `u.t` may be read only for text blocks.
        if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
        // Direction is kept per line, so its glyphs share it. The advance is the length of the
        // quad's lower edge, which holds for slanted text too: an edge running 3 across and 4 down
        // gives 5.
        for (fz_stext_line* line = block->u.t.first_line; line; line = line->next)
            for (fz_stext_char* ch = line->first_char; ch; ch = ch->next)
                out.glyphs.push_back({ch->c, ch->origin.x, ch->origin.y, ch->size, line->dir.x, line->dir.y,
                                      std::hypot(double(ch->quad.lr.x) - ch->quad.ll.x,
                                                 double(ch->quad.lr.y) - ch->quad.ll.y)});
    }
    return out;
}

}  // namespace zor::engine
