#include "writer/work_pool.h"

#include <algorithm>
#include <memory>

#include <libdeflate.h>

#include "engine.h"

namespace zor::engine {

namespace {

// Measured on the 2,415-page R reference manual (copy size, processor time of the whole job):
// libdeflate 6: 6.15 MB, 2.7 s; libdeflate 9: 6.03 MB, 3.3 s; libdeflate 12: 5.88 MB, 8.6 s;
// zlib 6: 6.24 MB, 3.0 s; zlib 9: 6.19 MB, 3.2 s. libdeflate's 9 is smaller than anything zlib
// makes for about the same work, and the pool spreads that work over the cores.
constexpr int DEFLATE_LEVEL = 9;

struct compressor_deleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A compressor holds a few hundred kilobytes of tables and may serve one thread at a time, so
// each thread keeps one for its lifetime.
libdeflate_compressor* thread_compressor() {
    thread_local std::unique_ptr<libdeflate_compressor, compressor_deleter> compressor(
        libdeflate_alloc_compressor(DEFLATE_LEVEL));
    return compressor.get();
}

}  // namespace

std::string deflate_bytes(std::string_view bytes) {
    libdeflate_compressor* compressor = thread_compressor();
    if (!compressor) throw processing_failure("압축에 쓸 메모리가 부족합니다.");
    std::string out(libdeflate_zlib_compress_bound(compressor, bytes.size()), '\0');
    size_t n = libdeflate_zlib_compress(compressor, bytes.data(), bytes.size(), out.data(), out.size());
    // The bound always suffices; a zero result would mean libdeflate broke its contract.
    if (n == 0) throw processing_failure("데이터를 압축할 수 없습니다.");
    out.resize(n);
    return out;
}

work_pool::work_pool(unsigned threads) {
    if (threads == 0) threads = 1;
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

work_pool::~work_pool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& worker : workers_) worker.join();
}

work_pool& work_pool::shared() {
    static work_pool pool(std::thread::hardware_concurrency());
    return pool;
}

struct compression::state {
    enum class stage { queued, running, done };
    std::string_view bytes;
    std::mutex mutex;
    std::condition_variable done;
    stage now = stage::queued;
    std::string result;
    std::exception_ptr failure;

    // Runs the compression unless another thread has taken it; false when one has.
    bool run_if_queued() {
        {
            std::lock_guard lock(mutex);
            if (now != stage::queued) return false;
            now = stage::running;
        }
        std::string out;
        std::exception_ptr caught;
        try {
            out = deflate_bytes(bytes);
        } catch (...) {
            caught = std::current_exception();
        }
        std::lock_guard lock(mutex);
        result = std::move(out);
        failure = caught;
        now = stage::done;
        done.notify_all();
        return true;
    }

    void wait_unless_queued(std::unique_lock<std::mutex>& lock) {
        done.wait(lock, [this] { return now != stage::running; });
    }
};

compression::~compression() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    // A queued compression that no thread has started never will read the bytes: the pool's
    // thread finds it taken.
    if (state_->now == state::stage::queued) state_->now = state::stage::done;
    state_->wait_unless_queued(lock);
}

bool compression::ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->now == state::stage::done;
}

std::string compression::get() {
    std::shared_ptr<state> s = std::move(state_);
    s->run_if_queued();
    std::unique_lock lock(s->mutex);
    s->wait_unless_queued(lock);
    if (s->failure) std::rethrow_exception(s->failure);
    return std::move(s->result);
}

compression work_pool::deflate(std::string_view bytes) {
    auto s = std::make_shared<compression::state>();
    s->bytes = bytes;
    queue(std::packaged_task<void()>([s] { s->run_if_queued(); }));
    return compression(s);
}

std::future<void> work_pool::run(std::function<void()> task) {
    std::packaged_task<void()> packaged(std::move(task));
    auto result = packaged.get_future();
    queue(std::move(packaged));
    return result;
}

namespace {

// The helpers of one run_alongside call; kept by the tasks queued for it, which may start after
// the call has returned.
struct helpers_state {
    std::mutex mutex;
    std::condition_variable idle;
    bool closed = false;  // the caller's own call has returned: tasks that start now do nothing
    unsigned active = 0;  // helpers in the worker
    const std::function<void()>* worker = nullptr;  // valid while not closed or active
};

// Closes the helpers and waits for those in the worker, also when the caller's call throws.
struct helpers_closed {
    helpers_state& state;
    ~helpers_closed() {
        std::unique_lock lock(state.mutex);
        state.closed = true;
        state.idle.wait(lock, [this] { return state.active == 0; });
    }
};

}  // namespace

void work_pool::run_alongside(unsigned helpers, const std::function<void()>& worker) {
    auto state = std::make_shared<helpers_state>();
    state->worker = &worker;
    helpers = std::min(helpers, threads());
    for (unsigned k = 0; k < helpers; ++k) {
        queue(std::packaged_task<void()>([state] {
            {
                std::lock_guard lock(state->mutex);
                if (state->closed) return;
                ++state->active;
            }
            struct leaving {
                helpers_state& state;
                ~leaving() {
                    std::lock_guard lock(state.mutex);
                    if (--state.active == 0) state.idle.notify_all();
                }
            } left{*state};
            (*state->worker)();
        }));
    }
    helpers_closed closing{*state};
    worker();
}

void work_pool::queue(std::packaged_task<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void work_pool::work() {
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // A packaged task keeps its exception for the future, and a compression its own failure:
        // nothing escapes the thread.
        task();
    }
}

}  // namespace zor::engine
