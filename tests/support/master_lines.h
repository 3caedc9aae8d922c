// For the engine's tests of rasterised suspects (pages turned into pictures: rasterise() in
// test_support.h): the lines of a master page as its structured text gives them (baseline, first
// origin, last origin plus advance, as the master's record has).
#pragma once

#include <algorithm>
#include <vector>

#include "mupdf/mupdf_boundary.h"
#include "test_support.h"
#include "trace/image_layout.h"

namespace zor::testing {

// Each page's horizontal lines of text, from MuPDF's structured text: what a master's record
// holds of them.
inline std::vector<std::vector<engine::recorded_line>> recorded_lines(fz_context* ctx, fz_document* doc) {
    using namespace zor::engine;
    std::vector<std::vector<recorded_line>> out;
    int pages = 0;
    guarded(ctx, [&] { pages = fz_count_pages(ctx, doc); });
    for (int p = 0; p < pages; ++p) {
        fz_stext_page* text = nullptr;
        guarded(ctx, [&] {
            fz_stext_options options{};
            text = fz_new_stext_page_from_page_number(ctx, doc, p, &options);
        });
        std::vector<recorded_line> lines;
        for (fz_stext_block* b = text->first_block; b; b = b->next) {
            if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
            for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
                if (!l->first_char || l->dir.x < 0.99f) continue;
                recorded_line m;
                m.y = l->first_char->origin.y;
                m.x0 = l->first_char->origin.x;
                m.x1 = l->last_char->quad.lr.x;
                m.size = l->first_char->size;
                for (fz_stext_char* c = l->first_char; c; c = c->next) m.glyphs += c->c != ' ';
                lines.push_back(m);
            }
        }
        fz_drop_stext_page(ctx, text);
        out.push_back(std::move(lines));
    }
    return out;
}

}  // namespace zor::testing
