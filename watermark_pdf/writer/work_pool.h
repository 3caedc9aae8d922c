// The engine's threads: one pool per process, on which the PDF writer and the stamping of pages
// compress plain byte buffers and a job reads its pages (reading/read_ahead.h).
//
// Compression never touches MuPDF: a job hands the pool bytes it owns and gets zlib-format data
// back (what a PDF /FlateDecode filter reads). The same bytes always give the same output,
// whichever thread compresses them, so a saved file does not depend on how many threads there
// are. A job that needs a compression no thread of the pool has started does it itself, so a job
// never waits for a pool that other jobs keep busy. A task given to run() brings its own MuPDF
// context.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zor::engine {

// zlib-format data of `bytes` at the writer's level. Throws processing_failure when memory runs out.
std::string deflate_bytes(std::string_view bytes);

// One compression queued on the pool.
class compression {
public:
    compression() = default;
    // Waits for the compression if a thread of the pool is running it; one not started is not.
    ~compression();
    compression(compression&&) = default;
    compression& operator=(compression&&) = default;

    bool valid() const { return state_ != nullptr; }
    // True when the result is there.
    bool ready() const;
    // The result: compressed here if no thread of the pool has started, waited for if one has.
    // Rethrows deflate_bytes' failure. Once only.
    std::string get();

    struct state;

private:
    friend class work_pool;
    explicit compression(std::shared_ptr<state> s) : state_(std::move(s)) {}
    std::shared_ptr<state> state_;
};

class work_pool {
public:
    // `threads` workers (at least one), started at once and joined by the destructor after the
    // tasks still queued have run.
    explicit work_pool(unsigned threads);
    ~work_pool();
    work_pool(const work_pool&) = delete;
    work_pool& operator=(const work_pool&) = delete;

    // The process's one pool, as many threads as the machine has cores, made on first use and
    // shared by every job of the process: jobs that overlap (the web service runs several at
    // once) queue their work here instead of each starting threads of its own, so the process
    // never works on more threads than there are cores, besides the jobs' own. Thread-safe.
    static work_pool& shared();

    // Queues the compression of `bytes`; the caller keeps them alive and unchanged until the
    // compression is destroyed or its result taken. Thread-safe; tasks start in the order they
    // were queued.
    compression deflate(std::string_view bytes);

    // Queues a task of any kind; the future is ready when it has run and rethrows what it threw.
    // Thread-safe; tasks of both kinds start in the order they were queued.
    std::future<void> run(std::function<void()> task);

    // Calls worker() on this thread and on up to `helpers` tasks of the pool at once, and returns
    // when every call has returned: the worker takes its items from a store of its own (a counter)
    // until none is left. This thread never waits for a task the pool has not started: a task that
    // starts once this thread's call has returned does nothing, so the work goes on, if on fewer
    // threads, when other jobs keep the pool busy, and a task of the pool may call it too.
    // worker must not throw. Thread-safe.
    void run_alongside(unsigned helpers, const std::function<void()>& worker);

    unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

private:
    void work();
    void queue(std::packaged_task<void()> task);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace zor::engine
