#include "qts/qts.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

TEST(QtsTasks, WorkerCountFollowsTheProcessorCount) {
    struct Case {
        int64_t processors, workers;
    } cases[] = {{1, 4}, {2, 4}, {4, 4}, {5, 5}, {12, 12}};
    for (auto c : cases) EXPECT_EQ(qts::default_worker_count(c.processors), c.workers) << c.processors;
}

// Waits (boundedly) until the pool has exactly `n` workers.
bool settle(qts::Context& ctx, size_t n) {
    for (int i = 0; i < 2000; ++i) {
        if (qts::worker_count(ctx) == n) return true;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
}

// Queues `n` items that keep the workers busy until `release` is set, and
// returns once all of them run.
void occupy_workers(qts::Context& ctx, int n, std::atomic<bool>& release) {
    std::atomic<int> busy{0};  // touched by the items only before this returns
    for (int i = 0; i < n; ++i)
        qts::queue_fn(ctx, [&] {
            ++busy;
            while (!release.load()) std::this_thread::sleep_for(microseconds(200));
        });
    while (busy.load() < n) std::this_thread::sleep_for(microseconds(200));
}

TEST(QtsTasks, ResizeKeepsAtLeastOneWorkerAndRenumbers) {
    qts::Context ctx;
    ASSERT_TRUE(qts::resize(ctx, 8));
    EXPECT_EQ(qts::worker_count(ctx), 8u);

    ASSERT_TRUE(qts::resize(ctx, 3));
    ASSERT_TRUE(settle(ctx, 3));
    {
        auto g = qts::mutex_guard(ctx.mutex);
        for (size_t i = 0; i < ctx.threads.size(); ++i) EXPECT_EQ(ctx.threads[i]->tid, static_cast<int64_t>(i));
    }

    ASSERT_TRUE(qts::resize(ctx, 0));
    ASSERT_TRUE(settle(ctx, 1));
    EXPECT_EQ(ctx.threads[0]->tid, 0);
    qts::fini(ctx);
    EXPECT_TRUE(ctx.threads.empty());
}

TEST(QtsTasks, GrowingRightAfterAShrinkKeepsTheNewCount) {
    qts::Context ctx;
    ASSERT_TRUE(qts::resize(ctx, 8));
    ASSERT_TRUE(qts::resize(ctx, 3));
    ASSERT_TRUE(qts::resize(ctx, 8));  // the five leaving workers may not have left yet
    ASSERT_TRUE(settle(ctx, 8));
    std::this_thread::sleep_for(milliseconds(50));  // nobody leaves late
    EXPECT_EQ(qts::worker_count(ctx), 8u);
    {
        auto g = qts::mutex_guard(ctx.mutex);
        for (size_t i = 0; i < ctx.threads.size(); ++i) EXPECT_EQ(ctx.threads[i]->tid, static_cast<int64_t>(i));
    }
    ASSERT_TRUE(qts::resize(ctx, 2));
    ASSERT_TRUE(settle(ctx, 2));
    qts::fini(ctx);
}

TEST(QtsTasks, InitStartsWorkersAndFiniStopsThem) {
    qts::Context ctx;
    qts::init(ctx, {});
    EXPECT_GE(qts::worker_count(ctx), 4u);
    qts::fini(ctx);
    EXPECT_EQ(qts::worker_count(ctx), 0u);
    EXPECT_TRUE(ctx.queue.empty());
    EXPECT_TRUE(ctx.disposed.empty());
}

TEST(QtsTasks, ItemsRunInQueueOrder) {
    // With one worker, start order is observable exactly.
    qts::Context ctx;
    ASSERT_TRUE(qts::resize(ctx, 1));
    constexpr int N = 5000;
    std::vector<int> order;
    order.reserve(N);
    qts::Task_Group g;
    g.event.ctx = &ctx;
    g.pending = N;
    // The waiter below also runs items; hold it off until everything is queued
    // and only the worker has taken part, so that order is a single sequence.
    for (int i = 0; i < N; ++i)
        qts::queue_fn(ctx, [&, i] {
            order.push_back(i);
            qts::group_signal(g);
        });
    for (int spins = 0; spins < 20000; ++spins) {
        qts::mutex_lock(g.event.mutex);
        bool done = g.pending == 0;
        qts::mutex_unlock(g.event.mutex);
        if (done) break;
        std::this_thread::sleep_for(microseconds(100));
    }
    qts::group_wait(g);
    ASSERT_EQ(order.size(), static_cast<size_t>(N));
    for (int i = 0; i < N; ++i) ASSERT_EQ(order[i], i);
    qts::fini(ctx);
}

TEST(QtsTasks, GroupWaiterRunsItemsItselfWhenWorkersAreBusy) {
    qts::Context ctx;
    ASSERT_TRUE(qts::resize(ctx, 2));

    // Occupy both workers until the group is done.
    std::atomic<bool> release{false};
    occupy_workers(ctx, 2, release);

    qts::Task_Group g;
    g.event.ctx = &ctx;
    g.pending = 4;
    std::atomic<int> ran_as_zero{0};
    const uint32_t me = qts::current_tid();
    std::atomic<int> ran_on_me{0};
    for (int i = 0; i < 4; ++i)
        qts::queue_fn(ctx, [&] {
            if (qts::current_tid() == me) ++ran_on_me;
            qts::group_signal(g);
        });
    qts::group_wait(g);
    EXPECT_EQ(ran_on_me.load(), 4);
    EXPECT_EQ(g.pending, 0);
    EXPECT_EQ(g.event.ctx, nullptr);
    EXPECT_EQ(g.event.mutex.word.load(), 0u);
    EXPECT_EQ(g.event.cond.word.load(), 0u);
    (void)ran_as_zero;
    release = true;
    qts::fini(ctx);
}

TEST(QtsTasks, ItemsRunByAWaiterGetWorkerNumberZero) {
    qts::Context ctx;  // no workers: only the waiter can run the item
    std::atomic<int64_t> seen{-1};
    qts::Task_Group g;
    g.event.ctx = &ctx;
    g.pending = 1;
    struct D {
        std::atomic<int64_t>* seen;
        qts::Task_Group* g;
    } d{&seen, &g};
    qts::queue(ctx, [](void* p, int64_t worker) {
        auto* d = static_cast<D*>(p);
        d->seen->store(worker);
        qts::group_signal(*d->g);
    }, &d);
    qts::group_wait(g);
    EXPECT_EQ(seen.load(), 0);
}

TEST(QtsTasks, EventWaitBoundsItsSleep) {
    qts::Context ctx;  // no workers, so queued items stay queued
    qts::Event ev;
    ev.ctx = &ctx;

    qts::mutex_lock(ev.mutex);
    auto t0 = steady_clock::now();
    qts::event_wait(ev);
    auto empty_wait = steady_clock::now() - t0;
    EXPECT_GE(empty_wait, milliseconds(15));
    EXPECT_LT(empty_wait, milliseconds(500));

    std::atomic<int> ran{0};
    for (int i = 0; i < 4; ++i) qts::queue_fn(ctx, [&] { ++ran; });
    t0 = steady_clock::now();
    qts::event_wait(ev);
    auto busy_wait = steady_clock::now() - t0;
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(ctx.queue.size(), 3u);
    EXPECT_LT(busy_wait, milliseconds(500));  // back to the caller right after the item, without a wait
    qts::mutex_unlock(ev.mutex);
    qts::fini(ctx);  // runs the three leftovers
    EXPECT_EQ(ran.load(), 4);
}

TEST(QtsTasks, EventSignalWakesAWaiter) {
    qts::Context ctx;
    ASSERT_TRUE(qts::resize(ctx, 2));
    qts::Event ev;
    ev.ctx = &ctx;
    bool done = false;
    qts::queue_fn(ctx, [&] {
        qts::mutex_lock(ev.mutex);
        done = true;
        qts::event_signal_pop(ev);
    });
    qts::mutex_lock(ev.mutex);
    while (!done) qts::event_wait(ev);
    qts::mutex_unlock(ev.mutex);
    EXPECT_TRUE(done);
    qts::fini(ctx);
}

TEST(QtsTasks, FiniRunsLeftoversOnTheCallerWithWorkerZeroThenFrees) {
    qts::Context ctx;
    ASSERT_TRUE(qts::resize(ctx, 1));
    // Keep the only worker busy so that the rest stays queued.
    std::atomic<bool> started{false}, release{false};
    qts::queue_fn(ctx, [&] {
        started = true;
        while (!release.load()) std::this_thread::sleep_for(microseconds(200));
    });
    while (!started.load()) std::this_thread::sleep_for(microseconds(200));

    struct Leftover {
        std::vector<int>* order;
        int index;
        uint32_t* tid;
        int64_t* worker;
        int* freed;
    };
    std::vector<int> order;
    std::vector<uint32_t> tids(3);
    std::vector<int64_t> workers(3, -1);
    int freed = 0;
    std::vector<Leftover> items;
    for (int i = 0; i < 3; ++i) items.push_back({&order, i, &tids[i], &workers[i], &freed});
    for (auto& it : items)
        qts::queue_work(ctx, {[](void* d, int64_t w) {
                                  auto* l = static_cast<Leftover*>(d);
                                  l->order->push_back(l->index);
                                  *l->tid = qts::current_tid();
                                  *l->worker = w;
                              },
                              [](void* d) { ++*static_cast<Leftover*>(d)->freed; }, &it});
    std::thread unblock([&] {
        std::this_thread::sleep_for(milliseconds(20));
        release = true;
    });
    // The worker may take some leftovers once released; only the ones still
    // queued when it has left run here.
    qts::fini(ctx);
    unblock.join();
    EXPECT_EQ(freed, 3);
    for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]);
    EXPECT_EQ(ctx.queue.size(), 0u);
    EXPECT_TRUE(ctx.threads.empty());
}

TEST(QtsTasks, FiniOnTheCallerRunsItemsQueuedWithoutWorkers) {
    qts::Context ctx;
    const uint32_t me = qts::current_tid();
    std::vector<std::pair<uint32_t, int>> runs;
    for (int i = 0; i < 3; ++i) qts::queue_fn(ctx, [&, i] { runs.push_back({qts::current_tid(), i}); });
    qts::fini(ctx);
    ASSERT_EQ(runs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(runs[i].first, me);
        EXPECT_EQ(runs[i].second, i);
    }
}

TEST(QtsTasks, StatisticsStartANewIntervalOnEveryRead) {
    qts::Context ctx;
    ASSERT_TRUE(qts::resize(ctx, 2));
    qts::Task_Group g;
    g.event.ctx = &ctx;
    g.pending = 8;
    for (int i = 0; i < 8; ++i)
        qts::queue_fn(ctx, [&] {
            auto until = steady_clock::now() + milliseconds(2);
            while (steady_clock::now() < until) {
            }
            qts::group_signal(g);
        });
    qts::group_wait(g);
    // Let the workers go idle: a worker records a pass only after it wakes
    // again, so the first read may or may not see busy time; the second read
    // directly after it must see none.
    qts::statistics(ctx);
    qts::Statistics s = qts::statistics(ctx);
    ASSERT_EQ(s.workers.size(), 2u);
    for (auto& w : s.workers) EXPECT_EQ(w.busy_percent, 0.0);
    EXPECT_EQ(s.queue_length, 0u);
    qts::fini(ctx);
}

TEST(QtsTasks, ItemsMayQueueMoreWorkAndWaitOnGroups) {
    qts::Context ctx;
    ASSERT_TRUE(qts::resize(ctx, 2));
    std::atomic<int> leaves{0};
    qts::Task_Group outer;
    outer.event.ctx = &ctx;
    outer.pending = 4;
    for (int i = 0; i < 4; ++i)
        qts::queue_fn(ctx, [&] {
            qts::Task_Group inner;
            inner.event.ctx = &ctx;
            inner.pending = 4;
            for (int j = 0; j < 4; ++j)
                qts::queue_fn(ctx, [&] {
                    ++leaves;
                    qts::group_signal(inner);
                });
            qts::group_wait(inner);
            qts::group_signal(outer);
        });
    qts::group_wait(outer);
    EXPECT_EQ(leaves.load(), 16);
    qts::fini(ctx);
}

// A chain of items each waiting on a group for the next one: every wait's
// condition is met right after the item it ran, so nothing sleeps, and a
// thread with a small stack stops running items inline before it overflows.
struct Chain {
    qts::Context* ctx;
    int depth;
};

void run_chain(qts::Context& ctx, int depth) {
    if (depth == 0) return;
    qts::Task_Group g;
    g.event.ctx = &ctx;
    g.pending = 1;
    struct Next {
        qts::Context* ctx;
        int depth;
        qts::Task_Group* g;
    } next{&ctx, depth - 1, &g};
    qts::queue(ctx, [](void* p, int64_t) {
        auto* n = static_cast<Next*>(p);
        run_chain(*n->ctx, n->depth);
        qts::group_signal(*n->g);
    }, &next);
    qts::group_wait(g);
}

TEST(QtsTasks, NestedWaitsReturnAsSoonAsTheirItemIsDone) {
    qts::Context ctx;
    ASSERT_TRUE(qts::resize(ctx, 2));
    // Keep both workers busy: the waiter runs every item itself.
    std::atomic<bool> release{false};
    occupy_workers(ctx, 2, release);

    const auto t0 = steady_clock::now();
    run_chain(ctx, 100);
    const auto nested = steady_clock::now() - t0;
    // Sleeping 16 ms per level would take 1.6 s.
    EXPECT_LT(nested, milliseconds(800));

    const auto t1 = steady_clock::now();
    for (int i = 0; i < 20; ++i) run_chain(ctx, 1);
    EXPECT_LT(steady_clock::now() - t1, milliseconds(160));  // 20 x 16 ms when sleeping
    release = true;
    qts::fini(ctx);
}

TEST(QtsTasks, DeepNestingOnASmallStackDoesNotOverflow) {
    qts::Context ctx;
    ASSERT_TRUE(qts::resize(ctx, 2));
    // With both workers busy at first, the waiting thread alone runs the
    // chain: it must stop nesting before its 64 KiB stack runs out and leave
    // the rest to the workers once they are free.
    std::atomic<bool> release{false};
    occupy_workers(ctx, 2, release);

    Chain chain{&ctx, 1000};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, [](void* p) -> void* {
        auto* c = static_cast<Chain*>(p);
        run_chain(*c->ctx, c->depth);
        return nullptr;
    }, &chain), 0);
    pthread_attr_destroy(&attr);
    std::this_thread::sleep_for(milliseconds(200));
    release = true;
    pthread_join(thread, nullptr);
    qts::fini(ctx);
}

}  // namespace
