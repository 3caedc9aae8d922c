// Reads a book's pages ahead of the job's thread, on the engine's pool (work_pool.h).
//
// Each reader is a task of the pool with a MuPDF context and a document of its own, opened over the
// source file itself (read at offsets, platform::read_at), so no MuPDF object is ever used by two
// threads. Readers take
// the pages in order, a run of pages at a time, and the job's thread stamps each page from its
// reading as soon as it is there, in page order, so that the saved file is the same whatever the
// number of threads. When no reader has the next page yet, the job's thread reads it itself, with
// a document of its own: a job goes on even when other jobs keep the pool busy.
//
// Only a document that opening and settling left exactly as stored may be read this way: the
// readers see the file as stored, and the job's document must show the same pages.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mupdf/mupdf_boundary.h"
#include "platform.h"
#include "reading/page_reading.h"
#include "writer/work_pool.h"

namespace zor::engine {

// Pages whose content may decode to more than this (content_size_bound) are not read ahead: the
// job's thread reads them after its content budget has admitted them.
inline constexpr size_t READ_AHEAD_PAGE_BOUND = size_t(64) << 20;
// Readers stop taking pages while the pages read and not yet stamped may decode to more than this.
inline constexpr size_t READ_AHEAD_BOUND = size_t(1) << 30;

// How a page is read: read_page_at of some kind, with whatever else the job needs of the page
// before anything is drawn on it. Called on the readers' threads, each with a context and a
// document of its own, and on the job's, at the same time: it holds nothing that two threads
// could share. Throws processing_failure as read_page_at does.
using page_reader = std::function<page_reading(fz_context* ctx, pdf_document* doc, int page_index)>;

// The page_reader that only calls read_page_at with `kind`.
page_reader reader_of_kind(reading_kind kind);

class read_ahead {
public:
    // file: a stream from platform::reopen_for_reading_at on the file the job's document was opened
    // from, `size` bytes long; bounds: content_size_bound of each page, in order. Starts up to
    // `readers` tasks on the pool, each reading its pages with `read`.
    read_ahead(fz_context* ctx, platform::unique_file file, int64_t size, std::vector<size_t> bounds,
               work_pool& pool, unsigned readers, page_reader read = reader_of_kind(reading_kind::plain));
    // Stops the readers: the job's thread waits for those still reading a page, and the rest find
    // nothing to do.
    ~read_ahead();
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;

    // The reading of page i, waiting for the reader that has it or reading it on this thread;
    // nullopt for a page not read ahead (READ_AHEAD_PAGE_BOUND), or left by a reader that failed,
    // which read_here() reads. Pages are taken in order, each once.
    std::optional<page_reading> take(int i);
    // Reads page i on this thread, with a document of the job's own over the same file.
    page_reading read_here(int i);

    struct shared;

private:
    fz_context* ctx_;
    std::shared_ptr<shared> shared_;
    document_ptr own_doc_;
    int read_here_ = 0;
};

}  // namespace zor::engine
