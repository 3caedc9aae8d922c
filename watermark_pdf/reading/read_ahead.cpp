#include "reading/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "mupdf/parsed_objects.h"
#include "platform.h"

namespace zor::engine {

namespace {

// Pages a reader takes at a time: neighbouring pages share object streams and resources, which a
// reader's document then parses once.
constexpr int RUN_OF_PAGES = 16;

// A reader's store of fonts and images: a page's images are loaded to be read and seldom shown
// again by the pages a reader takes, and a scanned book's would otherwise fill MuPDF's default
// store in every reader.
constexpr size_t READER_STORE_BYTES = size_t(64) << 20;

// A MuPDF stream over the source file, read at offsets: every reader's document has one of its
// own, with its own position and buffer, over the one reopened file.
struct file_at {
    std::FILE* file;
    int64_t size;
    int64_t offset = 0;
    unsigned char buffer[1 << 16];
};

// Called by MuPDF: plain C++ that cannot throw past it, then MuPDF's own error.
int next_at(fz_context* ctx, fz_stream* stm, size_t) {
    auto* f = static_cast<file_at*>(stm->state);
    long long n = -1;
    try {
        n = static_cast<long long>(platform::read_at(f->file, static_cast<uint64_t>(f->offset), f->buffer, sizeof f->buffer));
    } catch (...) {
        n = -1;
    }
    if (n < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot read the file");
    stm->rp = f->buffer;
    stm->wp = f->buffer + n;
    f->offset += n;
    stm->pos = f->offset;
    if (n == 0) return EOF;
    return *stm->rp++;
}

// MuPDF turns a seek from the current position into one from the start before calling this.
void seek_at(fz_context*, fz_stream* stm, int64_t offset, int whence) {
    auto* f = static_cast<file_at*>(stm->state);
    int64_t target = whence == SEEK_END ? f->size + offset : offset;
    f->offset = std::clamp<int64_t>(target, 0, f->size);
    stm->rp = stm->wp = f->buffer;
    stm->pos = f->offset;
}

void drop_at(fz_context*, void* state) { delete static_cast<file_at*>(state); }

// A document of ctx over the file.
document_ptr open_at(fz_context* ctx, std::FILE* file, int64_t size) {
    auto* state = new file_at;
    state->file = file;
    state->size = size;
    fz_stream* stream = nullptr;
    pdf_document* doc = nullptr;
    // fz_new_stream drops the state itself when it fails; the document keeps its own reference
    // to the stream.
    guarded(
        ctx,
        [&] {
            stream = fz_new_stream(ctx, state, next_at, drop_at);
            stream->seek = seek_at;
            doc = pdf_open_document_with_stream(ctx, stream);
        },
        [&] { fz_drop_stream(ctx, stream); });
    return own(ctx, doc);
}

enum class page_state { waiting, taken, read, left };

// What a bound counts against READ_AHEAD_BOUND: nothing for a page that is not read ahead.
size_t reserved(size_t bound) { return bound <= READ_AHEAD_PAGE_BOUND ? bound : 0; }

}  // namespace

// What the readers and the job's thread share; the readers hold it as long as they run.
struct read_ahead::shared {
    platform::unique_file file;
    int64_t size = 0;
    std::vector<size_t> bounds;
    page_reader read;
    std::vector<page_state> states;
    std::vector<page_reading> readings;
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0;              // the first page no one has taken
    size_t in_flight = 0;      // reserved bounds of the pages taken and not yet handed out
    int reading_tasks = 0;     // readers between their start and their end
    bool stopped = false;

    // Takes the next run of pages for a reader, waiting while the pages already taken may decode
    // to too much; an empty run when there is nothing left to take. Called with the lock held.
    std::pair<int, int> take_run(std::unique_lock<std::mutex>& lock) {
        for (;;) {
            if (stopped || next >= static_cast<int>(states.size())) return {0, 0};
            const int begin = next, end = std::min<int>(begin + RUN_OF_PAGES, static_cast<int>(states.size()));
            size_t run = 0;
            for (int k = begin; k < end; ++k) run += reserved(bounds[k]);
            if (in_flight == 0 || in_flight + run <= READ_AHEAD_BOUND) {
                for (int k = begin; k < end; ++k) states[k] = page_state::taken;
                next = end;
                in_flight += run;
                return {begin, end};
            }
            changed.wait(lock);
        }
    }

    void finish(int i, page_state state, page_reading reading) {
        std::lock_guard lock(mutex);
        states[i] = state;
        readings[i] = std::move(reading);
        changed.notify_all();
    }
};

namespace {

// One reader: a context and a document of its own, reading runs of pages until none are left.
void read_pages(const std::shared_ptr<read_ahead::shared>& s) {
    {
        std::lock_guard lock(s->mutex);
        if (s->stopped) return;
        ++s->reading_tasks;
    }
    int begin = 0, end = 0;
    try {
        mupdf_context ctx(READER_STORE_BYTES);
        document_ptr doc = open_at(ctx, s->file.get(), s->size);
        for (;;) {
            {
                std::unique_lock lock(s->mutex);
                std::tie(begin, end) = s->take_run(lock);
            }
            if (begin == end) break;
            for (; begin < end; ++begin) {
                bool stopped = false;
                {
                    std::lock_guard lock(s->mutex);
                    stopped = s->stopped;
                }
                if (stopped || s->bounds[begin] > READ_AHEAD_PAGE_BOUND) {
                    s->finish(begin, page_state::left, {});
                } else {
                    s->finish(begin, page_state::read, s->read(ctx, doc.get(), begin));
                }
            }
            // Between runs nothing of the reader holds an object: what it parsed goes, and what
            // the next run needs of it is parsed again.
            forget_parsed_objects(ctx, doc.get());
        }
    } catch (...) {
        // A reader that fails (out of memory) leaves its pages to the job's thread, which meets
        // the same failure there and reports it.
        for (; begin < end; ++begin) s->finish(begin, page_state::left, {});
    }
    std::lock_guard lock(s->mutex);
    --s->reading_tasks;
    s->changed.notify_all();
}

}  // namespace

read_ahead::read_ahead(fz_context* ctx, platform::unique_file file, int64_t size, std::vector<size_t> bounds,
                       work_pool& pool, unsigned readers, page_reader read)
    : ctx_(ctx), shared_(std::make_shared<shared>()), own_doc_(nullptr, {ctx}) {
    shared_->read = std::move(read);
    shared_->file = std::move(file);
    shared_->size = size;
    shared_->bounds = std::move(bounds);
    const size_t pages = shared_->bounds.size();
    shared_->states.assign(pages, page_state::waiting);
    shared_->readings.resize(pages);
    const size_t runs = (pages + RUN_OF_PAGES - 1) / RUN_OF_PAGES;
    for (size_t k = 0; k < readers && k < runs; ++k) (void)pool.run([s = shared_] { read_pages(s); });
}

read_ahead::~read_ahead() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopped = true;
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [&] { return shared_->reading_tasks == 0; });
    // Readers that start later find the job stopped and touch nothing: the file is closed and
    // what the job read is handed back now, also what the readers' threads freed, which the job's
    // thread could not otherwise use for the save.
    own_doc_.reset();
    shared_->file.reset();
    shared_->readings = {};
    lock.unlock();
    platform::release_free_memory();
}

std::optional<page_reading> read_ahead::take(int i) {
    shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    for (;;) {
        const page_state state = s.states[i];
        if (state == page_state::read || state == page_state::left) {
            s.in_flight -= reserved(s.bounds[i]);
            s.changed.notify_all();
            if (state == page_state::left) return std::nullopt;
            return std::move(s.readings[i]);
        }
        if (state == page_state::waiting) {
            // No reader has it, because none has started (other jobs keep the pool busy) or the
            // others are busy: read it here rather than wait. Every page before it has been
            // handed out, so nothing else is reserved.
            s.states[i] = page_state::taken;
            s.next = i + 1;
            if (s.bounds[i] > READ_AHEAD_PAGE_BOUND) {
                s.states[i] = page_state::left;
                continue;
            }
            s.in_flight += reserved(s.bounds[i]);
            lock.unlock();
            page_reading reading = read_here(i);
            lock.lock();
            s.states[i] = page_state::read;
            s.readings[i] = std::move(reading);
            continue;
        }
        s.changed.wait(lock);
    }
}

page_reading read_ahead::read_here(int i) {
    if (!own_doc_) own_doc_ = open_at(ctx_, shared_->file.get(), shared_->size);
    if (++read_here_ % RUN_OF_PAGES == 0) forget_parsed_objects(ctx_, own_doc_.get());
    return shared_->read(ctx_, own_doc_.get(), i);
}

page_reader reader_of_kind(reading_kind kind) {
    return [kind](fz_context* ctx, pdf_document* doc, int i) { return read_page_at(ctx, doc, i, kind); };
}

}  // namespace zor::engine
