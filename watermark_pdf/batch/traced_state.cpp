#include "batch/traced_state.h"

#include <cmath>

#include <fmt/format.h>

#include "batch/stamped_state.h"
#include "copy_permissions.h"
#include "job/process_phases.h"
#include "mupdf/mupdf_boundary.h"
#include "mupdf/open_bytes.h"
#include "trace/text_layer.h"
#include "trace/trace_mark.h"
#include "utf8.h"

namespace zor::engine {

namespace fs = std::filesystem;

namespace {

// The object numbers of the pieces in the saved state, found by the names each page gives them.
void find_given_pieces(fz_context* ctx, traced_state& state) {
    document_ptr doc = open_pdf_bytes(ctx, state.stamped.bytes);
    for (int i = 0; i < state.stamped.content_pages; ++i) {
        const shared_page_stamp& stamp = state.pages[size_t(i)].stamp;
        guarded(ctx, [&] {
            pdf_obj* page = pdf_lookup_page_obj(ctx, doc.get(), i);
            const int contents = pdf_to_num(ctx, pdf_dict_get(ctx, page, PDF_NAME(Contents)));
            if (!contents || state.given.count(contents)) fz_throw(ctx, FZ_ERROR_GENERIC, "page %d has no stream of its own", i + 1);
            state.given[contents] = {i, -1};
            pdf_obj* xobjects = pdf_dict_get(ctx, pdf_dict_get(ctx, page, PDF_NAME(Resources)), PDF_NAME(XObject));
            for (size_t v = 0; v < stamp.names.size(); ++v) {
                const int form = pdf_to_num(ctx, pdf_dict_gets(ctx, xobjects, stamp.names[v].c_str()));
                if (!form) fz_throw(ctx, FZ_ERROR_GENERIC, "page %d lost its stamp", i + 1);
                // A form shared by pages of one size: the first page's inputs draw it for all.
                state.given.try_emplace(form, traced_state::given_piece{i, int(v)});
            }
        });
    }
}

// What a copy's values need of a page's sites, held once for the whole batch: none when the
// page moves no line (its values are all nothing), else the sites without the shown texts that
// no site places.
std::optional<text_sites> kept_sites(std::optional<text_sites> sites, const text_page_layout* layout) {
    if (!sites || !layout) return std::nullopt;
    bool moves = false;
    for (const text_unit& u : layout->units) moves = moves || u.shifted;
    if (!moves) return std::nullopt;
    std::erase_if(sites->shown, [](const shown_text& t) { return t.site < 0; });
    sites->shown.shrink_to_fit();
    sites->moves.shrink_to_fit();
    return sites;
}

}  // namespace

traced_state stamp_for_traced_copies(const fs::path& source, const watermark_settings& settings) {
    if (!std::isfinite(settings.opacity) || !std::isfinite(settings.fontsize) || !std::isfinite(settings.step))
        throw processing_failure("불투명도, 글자 크기와 간격은 유한한 숫자여야 합니다.");
    mupdf_context ctx;
    open_book book = open_and_settle(ctx, source);
    traced_master master = describe_master(ctx, book, settings);
    traced_state state;
    state.stamped.content_pages = book.content_pages;
    state.stamped.source_permissions = book.source_permissions;
    state.pages.resize(size_t(book.content_pages));
    stamp_each_page(ctx, book, &master, [&](int i, page_reading& reading) -> std::optional<size_t> {
        traced_state::page_piece& piece = state.pages[size_t(i)];
        piece.stamp = stamp_page_for_copies(ctx, book.doc.get(), i, reading, settings.text, settings.opacity,
                                            settings.fontsize, settings.step, STAMP_VARIANTS);
        piece.content = std::move(*reading.content);
        const bool described = size_t(i) < master.master.text.size();
        piece.sites = kept_sites(std::move(reading.sites), described ? &master.master.text[size_t(i)] : nullptr);
        return piece.content.size();
    });
    state.record = master_record(master);
    state.master = std::move(master.master);
    try {
        merge_duplicates(ctx, book);
        state.stamped.bytes = save_to_memory(ctx, book.doc.get());
        // The stamped document goes before its saved state is read again: a batch holds one.
        book.doc.reset();
        book.file.reset();
        find_given_pieces(ctx, state);
    } catch (const processing_failure& e) {
        throw failure_in(source, e);
    }
    return state;
}

process_info finish_traced_copy(fz_context* ctx, const traced_state& state, const job_plan& copy) {
    const copy_mark& mark = *copy.settings.trace;
    open_book book = open_stamped(ctx, state.stamped, copy.source);
    process_info info;
    info.content_pages = state.stamped.content_pages;
    info.trace_master = state.record;
    if (copy.settings.add_legal) info.legal_pages_1based = add_legal_pages(ctx, book, copy.settings);
    mark_copy_identity(ctx, book, mark);
    info.permissions = copy_permissions(state.stamped.source_permissions, copy.settings.no_print, copy.settings.no_copy);
    // The copy's pieces, made as the writer reaches them, as a job of its own draws them.
    const given_streams given = [&](int num) -> std::optional<std::string> {
        const auto at = state.given.find(num);
        if (at == state.given.end()) return std::nullopt;
        const int i = at->second.page;
        const traced_state::page_piece& piece = state.pages[size_t(i)];
        if (at->second.variant >= 0)
            return stamp_form_content(ctx, piece.stamp.form, variant_variation(mark, at->second.variant));
        const page_stamp_options options = traced_stamp_options(mark, i);
        const std::string ops = stamp_ops(piece.stamp.base, options.offset_along, options.offset_across,
                                          piece.stamp.names[size_t(stamp_variant(mark.symbol, i))]);
        if (piece.sites && size_t(i) < state.master.text.size())
            return wrapped_content_and_stamp(
                with_values(piece.content, text_site_values(*piece.sites, state.master.text[size_t(i)], mark.symbol, i)), ops);
        return wrapped_content_and_stamp(piece.content, ops);
    };
    save_into_place(ctx, std::move(book.doc), copy.output, info.pages, info.permissions, given);
    info.output = text::utf8_of(copy.output);
    return info;
}

}  // namespace zor::engine
