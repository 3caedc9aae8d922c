#include "job/process_phases.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine.h"
#include "mupdf/mupdf_boundary.h"
#include "platform.h"
#include "reading/content_size.h"
#include "reading/read_ahead.h"
#include "stamp/page_stamp.h"
#include "stamp/stamped_content.h"
#include "trace/recorded_master.h"
#include "trace/text_layer.h"
#include "trace/trace_mark.h"
#include "writer/work_pool.h"

namespace zor::engine {

namespace {

// Each page's content is decoded and rewritten, and held in memory until the save: a job takes
// about as much memory as all its content decoded, which a few megabytes of deflated operators
// can make gigabytes. Beyond this the job is refused.
constexpr size_t CONTENT_BUDGET_BYTES = size_t(1) << 30;

// The readers a job starts besides its own thread. Each holds a document of its own, about six
// megabytes for the 2,415-page R reference manual: four read it in less than half the time of one
// thread, and each further reader costs more memory than it saves time (bench/engine-bench).
constexpr unsigned MAX_PAGE_READERS = 4;

// A traced copy that makes its master's record describes every page too, which takes about four
// times as long as the rest of reading it. Each describing reader holds a document and a page's
// structured text: on the 2,415-page R reference manual eight readers take 300 MB and 1.8 s, four
// 237 MB and 1.9 s (bench/traced-copies), which keeps a batch that makes the record within two
// and a half times the memory of a plain copy.
constexpr unsigned MAX_DESCRIBING_READERS = 4;

// Readers for a book that other documents may read from its file, or nullptr: a book that
// settling changed is read by the job's document itself.
std::unique_ptr<read_ahead> readers_for(fz_context* ctx, open_book& book, const page_reader& read, unsigned most) {
    if (!book.as_stored || !book.file) return nullptr;
    platform::unique_file file;
    try {
        file = platform::reopen_for_reading_at(book.file.get());
    } catch (const platform::platform_error&) {
        return nullptr;
    }
    std::vector<size_t> bounds;
    bounds.reserve(book.content_pages);
    for (int i = 0; i < book.content_pages; ++i) bounds.push_back(content_size_bound(ctx, book.doc.get(), i));
    work_pool& pool = work_pool::shared();
    return std::make_unique<read_ahead>(ctx, std::move(file), book.doc->file_size, std::move(bounds), pool,
                                        std::min(pool.threads(), most), read);
}

// How the job's pages are read: with their text sites when the copy moves its text, and
// described for the record when the master still needs it.
page_reader reader_for(reading_kind kind, bool describe) {
    if (!describe) return reader_of_kind(kind);
    return [kind](fz_context* ctx, pdf_document* doc, int i) {
        page_reading reading = read_page_at(ctx, doc, i, kind);
        reading.recorded = record_of_page(ctx, &doc->super, i);
        return reading;
    };
}

// The lines of the master's page layout that the page's content cannot move marked unshifted; a
// record followed is kept only while the copy moves exactly the lines it names.
void keep_unmovable_lines(const page_reading& reading, text_page_layout& layout, traced_master& master) {
    bool changed = false;
    const std::vector<char> movable =
        reading.content && reading.sites ? movable_units(*reading.sites, layout) : std::vector<char>(layout.units.size(), 0);
    for (size_t k = 0; k < layout.units.size(); ++k) {
        changed = changed || layout.units[k].shifted != bool(movable[k]);
        layout.units[k].shifted = movable[k];
    }
    if (changed) master.record.reset();
}

}  // namespace

void stamp_each_page(fz_context* ctx, open_book& book, traced_master* master, const page_stamper& stamp) {
    pdf_document* doc = book.doc.get();
    const bool describe = master && master->describe;
    const reading_kind kind = master ? reading_kind::with_text_sites : reading_kind::plain;
    try {
        std::unique_ptr<read_ahead> readers =
            readers_for(ctx, book, reader_for(kind, describe), describe ? MAX_DESCRIBING_READERS : MAX_PAGE_READERS);
        // The index of shared stamps lives under a key of the catalog while the job runs; one that
        // the source already has was not built by this job (its font or graphics state could hide
        // the stamp) and is not used.
        forget_shared_stamps(ctx, doc);
        content_budget content(CONTENT_BUDGET_BYTES);
        const auto over_budget = [] {
            return processing_failure(fmt::format("페이지 내용이 모두 합쳐 {} MB를 넘습니다", CONTENT_BUDGET_BYTES >> 20));
        };
        if (!content.admits_shared_streams(ctx, doc, book.content_pages)) throw over_budget();
        for (int i = 0; i < book.content_pages; ++i) {
            std::optional<page_reading> reading;
            if (readers) reading = readers->take(i);
            if (!content.admits(ctx, doc, i)) throw over_budget();
            if (!reading) reading = readers ? readers->read_here(i) : read_page_at(ctx, doc, i, kind);
            if (describe) {
                // Described before its stamp, by the reader or here.
                recorded_page page = reading->recorded ? std::move(*reading->recorded) : record_of_page(ctx, &doc->super, i);
                master->master.signatures.push_back(std::move(page.signature));
                master->master.text.push_back(std::move(page.text));
            }
            if (master && size_t(i) < master->master.text.size())
                keep_unmovable_lines(*reading, master->master.text[size_t(i)], *master);
            const std::optional<size_t> held = stamp(i, *reading);
            content.spend(held ? *held : stored_content_bytes(ctx, doc, i));
        }
    } catch (const processing_failure& e) {
        throw failure_in(book.source, e);
    }
}

void stamp_pages(fz_context* ctx, open_book& book, const watermark_settings& settings, traced_master* master) {
    if (master && !(settings.trace && settings.trace->symbol)) master = nullptr;
    pdf_document* doc = book.doc.get();
    stamped_content compressed(ctx, doc, work_pool::shared());
    // The rewritten content a page holds is its size decoded, however it is stored.
    std::optional<size_t> rewritten;
    const content_sink sink = [&](pdf_obj* stream, std::string bytes) {
        rewritten = bytes.size();
        compressed.add(stream, std::move(bytes));
    };
    stamp_each_page(ctx, book, master, [&](int i, page_reading& reading) {
        if (master && size_t(i) < master->master.text.size() && reading.content && reading.sites)
            reading.content = with_values(*reading.content, text_site_values(*reading.sites, master->master.text[size_t(i)],
                                                                               settings.trace->symbol, i));
        rewritten.reset();
        stamp_read_page(ctx, doc, i, reading, settings.text, settings.opacity, settings.fontsize, settings.step,
                        settings.trace ? traced_stamp_options(*settings.trace, i) : page_stamp_options{}, sink);
        return rewritten;
    });
    try {
        compressed.finish();
    } catch (const processing_failure& e) {
        throw failure_in(book.source, e);
    }
}

}  // namespace zor::engine
