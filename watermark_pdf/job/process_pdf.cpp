/*
 * Makes the watermarked copy from the source file. process_pdf runs the phases in a fixed order on
 * one open_book: open and mend, describe the trace master if the copy is traced, stamp, add legal
 * pages, put in the copy's identity, merge duplicates, save. The other functions are those phases,
 * and each changes or reads the same document in memory. The output is saved only in the last
 * phase, so a failure before it leaves nothing at the destination.
 */
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "copy_permissions.h"
#include "engine.h"
#include "job/process_phases.h"
#include "legal/legal_pages.h"
#include "mupdf/mupdf_boundary.h"
#include "reading/dead_links.h"
#include "reading/open_source.h"
#include "reading/page_tree.h"
#include "reading/reference_depth.h"
#include "stamp/page_stamp.h"
#include "trace/copy_identity.h"
#include "trace/recorded_master.h"
#include "trace/trace_mark.h"
#include "trace_read.h"
#include "writer/dedupe.h"

namespace zor::engine {

namespace fs = std::filesystem;

namespace {

// MuPDF's save recurses once or twice per step of a chain of references and overflows the stack
// near 90,000 steps. Large real books nest a few hundred.
constexpr int REFERENCE_DEPTH_LIMIT = 10000;

}  // namespace

// Returns the wrapped failure for the caller to throw, with the source's path put before the
// reason.
processing_failure failure_in(const fs::path& src, const processing_failure& e) {
    return processing_failure(fmt::format("PDF를 처리할 수 없습니다: {} ({})", src.string(), e.what()));
}

open_book open_and_settle(fz_context* ctx, const fs::path& src) {
    source_document source = open_source(ctx, src);
    open_book book{std::move(source.file), std::move(source.doc), src, 0};
    try {
        // Counted from the page tree itself: the /Count a file declares may be anything.
        book.content_pages = mend_page_tree(ctx, book.doc.get());
        if (reference_depth(ctx, book.doc.get(), REFERENCE_DEPTH_LIMIT) > REFERENCE_DEPTH_LIMIT)
            throw processing_failure(fmt::format("객체 참조가 {}단계 넘게 이어집니다", REFERENCE_DEPTH_LIMIT));
        // Links into pages a tool cut away would be saved with a null page.
        drop_dead_links(ctx, book.doc.get());
    } catch (const processing_failure& e) {
        throw failure_in(src, e);
    }
    // Outside the try block, so this message reaches the user without the path that failure_in
    // adds.
    if (book.content_pages < 1) throw processing_failure("PDF에 페이지가 없습니다.");
    int encrypted = 0, permissions = 0;
    guarded(ctx, [&] {
        // Asked after the mending above, so a page tree or link that had to be changed also makes
        // this false: it holds only while the document in memory is what the file stores.
        book.as_stored = !pdf_has_unsaved_changes(ctx, book.doc.get()) && !pdf_was_repaired(ctx, book.doc.get());
        encrypted = book.doc->crypt != nullptr;
        permissions = pdf_document_permissions(ctx, book.doc.get());
    });
    // Left unset for a source without encryption, so that copy_permissions can tell "no
    // restrictions stated" from a stated set.
    if (encrypted) book.source_permissions = permissions;
    return book;
}

std::vector<int> add_legal_pages(fz_context* ctx, open_book& book, const watermark_settings& settings) {
    return insert_legal_pages(ctx, book.doc.get(), settings.text, settings.buyer, settings.order, settings.issued,
                              settings.legal_lang);
}

// Needs settings.trace to be set; process_pdf calls it only then. The master is described from the
// settings first, because that description is what a recorded master is compared with.
traced_master describe_master(fz_context* ctx, open_book& book, const watermark_settings& settings) {
    if (!settings.trace->symbol) throw processing_failure("추적 사본에 기호 함수가 없습니다.");
    traced_master out;
    try {
        out.master = describe_traced_stamp(ctx, settings);
    } catch (const processing_failure& e) {
        throw failure_in(book.source, e);
    }
    if (std::optional<followed_record> followed =
            record_to_follow(settings.trace->recorded_masters, out.master, book.content_pages)) {
        // An earlier record fits: its master replaces the fresh one and its text is kept, so that
        // master_record can return the same text again without serialising.
        out.master = std::move(followed->master);
        out.record = std::move(followed->text);
    } else {
        out.describe = true;
    }
    return out;
}

std::shared_ptr<const std::string> master_record(const traced_master& master) {
    if (master.record) return master.record;
    return std::make_shared<const std::string>(serialise_trace_master(master.master));
}

void mark_copy_identity(fz_context* ctx, open_book& book, const copy_mark& mark) {
    put_copy_identity(ctx, book.doc.get(), mark);
}

// Comes after stamping, legal pages and identity, so that the objects those phases added are
// merged too.
void merge_duplicates(fz_context* ctx, open_book& book) {
    forget_shared_stamps(ctx, book.doc.get());
    merge_duplicate_objects(ctx, book.doc.get());
}

process_info process_pdf(const fs::path& src, const fs::path& dst, const watermark_settings& settings) {
    // Infinite or not-a-number values would put "nan" coordinates into the stamp's content.
    if (!std::isfinite(settings.opacity) || !std::isfinite(settings.fontsize) || !std::isfinite(settings.step))
        throw processing_failure("불투명도, 글자 크기와 간격은 유한한 숫자여야 합니다.");
    mupdf_context ctx;
    open_book book = open_and_settle(ctx, src);
    process_info info;
    // Taken before the legal pages go in, so it counts the source's pages alone.
    info.content_pages = book.content_pages;
    std::optional<traced_master> master;
    if (settings.trace) master = describe_master(ctx, book, settings);
    // A null master means an ordinary copy without tracing.
    stamp_pages(ctx, book, settings, master ? &*master : nullptr);
    if (master) info.trace_master = master_record(*master);
    if (settings.add_legal) info.legal_pages_1based = add_legal_pages(ctx, book, settings);
    if (settings.trace) mark_copy_identity(ctx, book, *settings.trace);
    merge_duplicates(ctx, book);
    info.permissions = copy_permissions(book.source_permissions, settings.no_print, settings.no_copy);
    // The save takes the document over, so book.doc must not be used afterwards. It is also given
    // info.pages, which nothing else here fills in.
    save_into_place(ctx, std::move(book.doc), dst, info.pages, info.permissions);
    info.output = dst.string();
    return info;
}

}  // namespace zor::engine
