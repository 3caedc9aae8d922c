// Reads a book's pages ahead of the job's thread, on the engine's pool (work_pool.h).
//
// Each reader is a task of the pool with a MuPDF context and a document of its own, opened over a
// copy of the source file's bytes, so no MuPDF object is ever used by two threads. Readers take
// the pages in order, a run of pages at a time, and the job's thread stamps each page from its
// reading as soon as it is there, in page order, so that the saved file is the same whatever the
// number of threads. When no reader has the next page yet, the job's thread reads it itself, with
// a document of its own: a job goes on even when other jobs keep the pool busy.
//
// Only a document that opening and settling left exactly as stored may be read this way: the
// readers see the file as stored, and the job's document must show the same pages.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mupdf_boundary.h"
#include "page_reading.h"
#include "work_pool.h"

namespace zor::engine {

// Pages whose content may decode to more than this (content_size_bound) are not read ahead: the
// job's thread reads them after its content budget has admitted them.
inline constexpr size_t READ_AHEAD_PAGE_BOUND = size_t(64) << 20;
// Readers stop taking pages while the pages read and not yet stamped may decode to more than this.
inline constexpr size_t READ_AHEAD_BOUND = size_t(1) << 30;
// The largest source whose bytes are copied for the readers; a larger one is read on the job's
// thread alone.
inline constexpr size_t READ_AHEAD_FILE_LIMIT = size_t(512) << 20;

// The bytes of the file the document reads, or nullopt when there are more than `limit`.
// Throws processing_failure when they cannot be read.
std::optional<std::string> stored_bytes(fz_context* ctx, pdf_document* doc, size_t limit);

class page_readers {
public:
    // bytes: the file the job's document was opened from; bounds: content_size_bound of each page,
    // in order. Starts up to `readers` tasks on the pool.
    page_readers(fz_context* ctx, std::string bytes, std::vector<size_t> bounds, work_pool& pool, unsigned readers);
    // Stops the readers: the job's thread waits for those still reading a page, and the rest find
    // nothing to do.
    ~page_readers();
    page_readers(const page_readers&) = delete;
    page_readers& operator=(const page_readers&) = delete;

    // The reading of page i, waiting for the reader that has it or reading it on this thread;
    // nullopt for a page not read ahead (READ_AHEAD_PAGE_BOUND), or left by a reader that failed,
    // which read_here() reads. Pages are taken in order, each once.
    std::optional<page_reading> take(int i);
    // Reads page i on this thread, with a document of the job's own over the same bytes.
    page_reading read_here(int i);

    struct shared;

private:
    fz_context* ctx_;
    std::shared_ptr<shared> shared_;
    document_ptr own_doc_;
    int read_here_ = 0;
};

}  // namespace zor::engine
