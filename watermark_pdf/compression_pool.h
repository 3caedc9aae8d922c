// Flate compression of plain byte buffers on a pool of threads, for the PDF writer.
//
// The pool never touches MuPDF: a job hands it bytes it owns and gets zlib-format data back
// (what a PDF /FlateDecode filter reads). The same bytes always give the same output, whichever
// thread compresses them, so a saved file does not depend on how many threads there are.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zor::engine {

// zlib-format data of `bytes` at the writer's level. Throws processing_failure when memory runs out.
std::string deflate_bytes(std::string_view bytes);

class compression_pool {
public:
    // `threads` workers (at least one), started at once and joined by the destructor after the
    // tasks still queued have run.
    explicit compression_pool(unsigned threads);
    ~compression_pool();
    compression_pool(const compression_pool&) = delete;
    compression_pool& operator=(const compression_pool&) = delete;

    // The process's one pool, as many threads as the machine has cores, made on first use and
    // shared by every job of the process: jobs that overlap (the web service runs several at
    // once) queue their buffers here instead of each starting threads of its own, so the
    // process never compresses on more threads than there are cores. Thread-safe.
    static compression_pool& shared();

    // Queues the compression of `bytes`; the caller keeps them alive and unchanged until the
    // future is ready. The future gives deflate_bytes' result or rethrows its failure.
    // Thread-safe; tasks start in the order they were queued.
    std::future<std::string> deflate(std::string_view bytes);

    unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<std::string()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace zor::engine
