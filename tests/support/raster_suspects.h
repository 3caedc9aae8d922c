// For the engine's tests of rasterised suspects: pages turned into pictures by the tools a leaker
// uses (pdftoppm, then img2pdf back into a PDF), and the lines of a master page as its structured
// text gives them (baseline, first origin, last origin plus advance, as the master's record has).
#pragma once

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mupdf/mupdf_boundary.h"
#include "test_support.h"
#include "trace/image_layout.h"

namespace zor::testing {

// pdftoppm at `dpi` (grey PNG, or colour JPEG of `jpeg_quality` when it is not 0), then img2pdf:
// an image-only PDF of the pages of `pdf`, written to `out`. Fails the calling test on error.
inline void rasterise(const std::filesystem::path& pdf, const std::filesystem::path& out, int dpi, int jpeg_quality = 0) {
    const std::filesystem::path pages = out.parent_path() / (out.stem().string() + "-pages");
    std::filesystem::create_directories(pages);
    std::vector<std::string> argv{"pdftoppm", "-r", std::to_string(dpi)};
    if (jpeg_quality) argv.insert(argv.end(), {"-jpeg", "-jpegopt", fmt::format("quality={}", jpeg_quality)});
    else argv.insert(argv.end(), {"-gray", "-png"});
    argv.insert(argv.end(), {pdf.string(), (pages / "p").string()});
    const run_output drawn = run(argv);
    if (drawn.status != 0) throw std::runtime_error("pdftoppm failed: " + drawn.err);
    std::vector<std::string> images;
    for (const auto& e : std::filesystem::directory_iterator(pages)) images.push_back(e.path().string());
    std::sort(images.begin(), images.end());
    std::vector<std::string> put{"img2pdf"};
    put.insert(put.end(), images.begin(), images.end());
    put.insert(put.end(), {"-o", out.string()});
    const run_output joined = run(put);
    if (joined.status != 0) throw std::runtime_error("img2pdf failed: " + joined.err);
}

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
