#include "trace/raster_reading.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "mupdf/mupdf_boundary.h"
#include "reading/open_source.h"
#include "trace/image_layout.h"
#include "trace/image_shifts.h"
#include "trace/picture_page.h"
#include "trace/text_layer.h"
#include "writer/work_pool.h"

namespace zor::engine {

namespace {

// A reader's store of fonts and images: a picture page's image is drawn once and the store
// emptied after it (page_image.h), so a small store loses nothing.
constexpr size_t READER_STORE_BYTES = size_t(64) << 20;
// Readers at once, this thread's included. Each holds a page being read: a page of 600 dpi
// colour JPEG decoded at 300 dpi (25 MB), drawn in grey (8 MB) and the images the lines are found
// in, 60-90 MB in all; six keep a long scan near half a gigabyte however many cores the machine
// has (bench/raster).
constexpr size_t PICTURE_READERS = 6;

// A master's lines as the reader of page images takes them: every unit, in order (slot = index).
std::vector<std::vector<recorded_line>> picture_lines(const std::vector<text_page_layout>& text) {
    std::vector<std::vector<recorded_line>> out;
    out.reserve(text.size());
    for (const text_page_layout& p : text) {
        out.emplace_back();
        for (const text_unit& u : p.units) out.back().push_back({u.y, u.x0, u.x1, u.size, u.glyphs, u.shifted});
    }
    return out;
}

bool same_lines(const std::vector<std::vector<recorded_line>>& a, const std::vector<std::vector<recorded_line>>& b) {
    const auto same = [](const recorded_line& x, const recorded_line& y) {
        return x.y == y.y && x.x0 == y.x0 && x.x1 == y.x1 && x.size == y.size && x.glyphs == y.glyphs && x.shifted == y.shifted;
    };
    if (a.size() != b.size()) return false;
    for (size_t p = 0; p < a.size(); ++p)
        if (!std::equal(a[p].begin(), a[p].end(), b[p].begin(), b[p].end(), same)) return false;
    return true;
}

// Each master's index of its lines (null without them), one per distinct set of lines.
std::vector<std::shared_ptr<const layout_index>> layouts_of(const std::vector<trace_master>& masters) {
    std::vector<std::shared_ptr<const layout_index>> out(masters.size());
    std::vector<std::vector<std::vector<recorded_line>>> lines(masters.size());
    for (size_t k = 0; k < masters.size(); ++k) {
        if (masters[k].text.empty()) continue;
        lines[k] = picture_lines(masters[k].text);
        for (size_t j = 0; j < k && !out[k]; ++j)
            if (out[j] && same_lines(lines[j], lines[k])) out[k] = out[j];
        if (!out[k]) out[k] = std::make_shared<const layout_index>(lines[k]);
    }
    return out;
}

// One picture page read against every master: its trace page for each master whose lines it
// matches, read once per distinct index.
void read_against(const picture_page& picture, int index, const std::vector<std::shared_ptr<const layout_index>>& layouts,
                  std::vector<std::optional<trace_page>>& out) {
    for (size_t k = 0; k < layouts.size(); ++k) {
        if (!layouts[k]) continue;
        size_t same = 0;
        while (layouts[same] != layouts[k]) ++same;
        if (same < k) {
            out[k] = out[same];
            continue;
        }
        const std::optional<picture_reading> r = picture.against(*layouts[k], TEXT_SHIFT);
        if (!r) continue;
        trace_page page;
        page.suspect_page = index;
        page.master_page = r->master_page;
        page.match = r->match;
        page.scale = r->scale / picture.pixels_per_point();
        page.picture = true;
        for (const shift_symbol& s : shift_symbols(r->shifts, layouts[k]->page(r->master_page), TEXT_SHIFT))
            page.text.push_back({TRACE_LAYER_RASTER, s.line, s.y, s.w});
        out[k] = std::move(page);
    }
}

struct page_outcome {
    std::vector<std::optional<trace_page>> per_master;
    std::exception_ptr failure;
};

}  // namespace

std::vector<std::vector<trace_page>> read_raster_pages(const std::filesystem::path& suspect, const std::vector<int>& pages,
                                                       const std::vector<trace_master>& masters) {
    std::vector<std::vector<trace_page>> out(masters.size());
    const std::vector<std::shared_ptr<const layout_index>> layouts = layouts_of(masters);
    if (pages.empty() || std::none_of(layouts.begin(), layouts.end(), [](const auto& l) { return l != nullptr; })) return out;

    std::vector<page_outcome> outcomes(pages.size());
    std::atomic<size_t> next{0};
    const std::function<void()> reader = [&] {
        std::optional<mupdf_context> ctx;
        std::optional<source_document> doc;
        for (size_t k = next++; k < pages.size(); k = next++) {
            page_outcome& o = outcomes[k];
            try {
                if (!ctx) ctx.emplace(READER_STORE_BYTES);
                if (!doc) doc.emplace(open_source(*ctx, suspect, source_reading::as_needed));
                o.per_master.resize(masters.size());
                if (const auto picture = picture_page::read(*ctx, &doc->doc.get()->super, pages[k]))
                    read_against(*picture, pages[k], layouts, o.per_master);
            } catch (const processing_failure&) {
                o.failure = std::current_exception();
            } catch (const std::exception& e) {
                // OpenCV's and the allocator's failures reach every front end as the engine's own.
                o.failure = std::make_exception_ptr(
                    processing_failure(fmt::format("{}쪽을 그림으로 읽을 수 없습니다: {}", pages[k] + 1, e.what())));
            }
        }
    };
    work_pool& pool = work_pool::shared();
    pool.run_alongside(unsigned(std::min<size_t>({pages.size() - 1, pool.threads(), PICTURE_READERS - 1})), reader);

    for (page_outcome& o : outcomes) {
        if (o.failure) std::rethrow_exception(o.failure);
        for (size_t k = 0; k < o.per_master.size(); ++k)
            if (o.per_master[k]) out[k].push_back(std::move(*o.per_master[k]));
    }
    return out;
}

}  // namespace zor::engine
