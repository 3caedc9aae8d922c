#include "writer/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

namespace zor::engine {
namespace {

// Items taken from one counter by every thread that runs the worker, as a batch's copies are.
struct shared_items {
    explicit shared_items(size_t n) : done(n) {}
    std::atomic<size_t> next{0};
    std::vector<std::atomic<int>> done;
    std::atomic<int> inside{0};  // workers still running

    void work() {
        ++inside;
        for (size_t k = next++; k < done.size(); k = next++) ++done[k];
        --inside;
    }
};

TEST(WorkPool, EveryItemRunsOnceAndEveryHelperHasLeftWhenTheCallReturns) {
    struct Case {
        unsigned pool_threads, helpers;
    } cases[] = {{1, 0}, {1, 1}, {1, 5}, {4, 3}, {4, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pool_threads << " threads, " << c.helpers << " helpers");
        work_pool pool(c.pool_threads);
        shared_items items(500);
        pool.run_alongside(c.helpers, [&] { items.work(); });
        EXPECT_EQ(items.inside, 0);
        for (size_t k = 0; k < items.done.size(); ++k) ASSERT_EQ(items.done[k], 1) << "item " << k;
    }
}

// The calling thread does all the work when no thread of the pool is free, and the helpers that
// start afterwards find the call gone: the pool's tasks never touch what the caller has left.
TEST(WorkPool, WorkGoesOnWhileOtherWorkKeepsThePoolBusy) {
    work_pool pool(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    (void)pool.run([released] { released.wait(); });
    {
        shared_items items(50);
        pool.run_alongside(3, [&] { items.work(); });
        for (size_t k = 0; k < items.done.size(); ++k) ASSERT_EQ(items.done[k], 1) << "item " << k;
    }
    release.set_value();
    pool.run([] {}).wait();
}

// A task of the pool may share its work with the pool's other threads, and with none free does it alone.
TEST(WorkPool, ATaskOfThePoolMayRunAlongsideTheOthers) {
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        work_pool pool(threads);
        shared_items items(200);
        pool.run([&] { pool.run_alongside(threads, [&] { items.work(); }); }).get();
        for (size_t k = 0; k < items.done.size(); ++k) ASSERT_EQ(items.done[k], 1) << "item " << k;
    }
}

}  // namespace
}  // namespace zor::engine
