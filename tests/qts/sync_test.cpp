/*
 * Runs the qts mutexes, condition variable and threads against real contention and real time. The
 * tests also read the primitives' own state: a mutex word of 0 means unlocked, and a recursive
 * mutex is free when owner and recursion are both 0. Condition waits are entered with the mutex
 * held and return with it held, which lets a caller recheck its predicate before unlocking.
 */
#include "qts/qts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono;

TEST(QtsMutex, TwoThreadsCountExactlyUnderContention) {
    qts::Mutex m;
    // Deliberately plain rather than atomic: the mutex alone protects it, so a failure of
    // exclusion can show up as a total below 2,000,000.
    int64_t counter = 0;
    auto body = [&] {
        for (int i = 0; i < 1'000'000; ++i) {
            qts::mutex_lock(m);
            ++counter;
            qts::mutex_unlock(m);
        }
    };
    std::thread a(body), b(body);
    a.join();
    b.join();
    EXPECT_EQ(counter, 2'000'000);
    EXPECT_EQ(m.word.load(), 0u);
}

TEST(QtsMutex, GuardUnlocksAtScopeExit) {
    qts::Mutex m;
    {
        auto g = qts::mutex_guard(m);
        EXPECT_NE(m.word.load(), 0u);
        // The caller already holds the mutex, and the try must still fail: this mutex does not
        // count nested holds.
        EXPECT_FALSE(qts::mutex_try_lock(m));
    }
    EXPECT_EQ(m.word.load(), 0u);
}

TEST(QtsMutexDeathTest, UnlockingAnUnlockedMutexStopsTheProcess) {
    // In this style the death test re-executes the test binary for its child process instead of
    // continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qts::Mutex m;
    EXPECT_DEATH(qts::mutex_unlock(m), "not locked");
}

TEST(QtsRecursiveMutex, NestedHoldsReleaseOnlyAtTheLastUnlock) {
    qts::Recursive_Mutex m;
    std::atomic<bool> other_acquired{false};
    std::atomic<int> unlocks_done{0};
    // Needs no atomic: the other thread writes it before it ends, and it is read here only after
    // the join.
    int unlocks_seen_by_other = -1;

    for (int i = 0; i < 3; ++i) qts::recursive_mutex_lock(m);
    EXPECT_EQ(m.owner.load(), qts::current_tid());
    EXPECT_EQ(m.recursion, 3);

    std::thread other([&] {
        qts::recursive_mutex_lock(m);
        unlocks_seen_by_other = unlocks_done.load();
        other_acquired = true;
        qts::recursive_mutex_unlock(m);
    });
    for (int i = 0; i < 3; ++i) {
        // Give the other thread a chance to (wrongly) get in before the last unlock.
        std::this_thread::sleep_for(milliseconds(5));
        EXPECT_FALSE(other_acquired.load());
        // Counted before the unlock, not after it. Otherwise the other thread could get in on the
        // third unlock and still read 2.
        unlocks_done = i + 1;
        qts::recursive_mutex_unlock(m);
    }
    other.join();
    EXPECT_TRUE(other_acquired.load());
    EXPECT_EQ(unlocks_seen_by_other, 3);
    EXPECT_EQ(m.owner.load(), 0u);
    EXPECT_EQ(m.recursion, 0);
}

TEST(QtsCond, TimedWaitWithNonPositiveTimeoutReturnsAtOnceHoldingTheMutex) {
    qts::Mutex m;
    qts::Cond c;
    for (int64_t timeout : {int64_t{0}, int64_t{-5}}) {
        qts::mutex_lock(m);
        auto t0 = steady_clock::now();
        // Nobody signals, so 0 and -5 must both count as already expired rather than as a wait
        // without limit.
        qts::cond_wait_with_timeout_regular(c, m, timeout);
        EXPECT_LT(steady_clock::now() - t0, milliseconds(5));
        EXPECT_FALSE(qts::mutex_try_lock(m)) << "the mutex must still be held";
        qts::mutex_unlock(m);
    }
}

TEST(QtsCond, TimedWaitWithoutSignalTimesOutHoldingTheMutex) {
    qts::Mutex m;
    qts::Cond c;
    qts::mutex_lock(m);
    auto t0 = steady_clock::now();
    qts::cond_wait_with_timeout_regular(c, m, 16'000'000);
    auto elapsed = steady_clock::now() - t0;
    // The timeout is in nanoseconds, 16 ms in all, and the check allows 1 ms less.
    EXPECT_GE(elapsed, milliseconds(15));
    EXPECT_FALSE(qts::mutex_try_lock(m));
    qts::mutex_unlock(m);
}

// A lost wake-up (a signal between the waiter's read of the word and its
// sleep) would hang this test: the producer signals without holding the mutex.
TEST(QtsCond, ProducerConsumerSeesEveryItem) {
    qts::Mutex m;
    qts::Cond c;
    int produced = 0, consumed = 0;
    constexpr int N = 20'000;
    std::thread consumer([&] {
        qts::mutex_lock(m);
        while (consumed < N) {
            while (consumed == produced) qts::cond_wait(c, m);
            // Takes all items produced so far, so one wake-up can cover several signals: with
            // consumed at 3 and produced at 7, it goes straight to 7.
            consumed = produced;
        }
        qts::mutex_unlock(m);
    });
    for (int i = 0; i < N; ++i) {
        qts::mutex_lock(m);
        ++produced;
        qts::mutex_unlock(m);
        qts::cond_signal(c);
    }
    consumer.join();
    EXPECT_EQ(consumed, N);
}

TEST(QtsCond, BroadcastWakesEveryWaiter) {
    qts::Mutex m;
    qts::Cond c;
    bool go = false;
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 6; ++i)
        waiters.emplace_back([&] {
            qts::mutex_lock(m);
            while (!go) qts::cond_wait(c, m);
            qts::mutex_unlock(m);
            ++woke;
        });
    qts::mutex_lock(m);
    // Changed under the mutex, so a waiter either sees it before sleeping or is already waiting
    // when the broadcast comes. A thread that starts late skips the wait.
    go = true;
    qts::mutex_unlock(m);
    qts::cond_broadcast(c);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woke.load(), 6);
}

// The data pointer must refer to an atomic that outlives the thread.
void record_tid(void* data) { static_cast<std::atomic<uint32_t>*>(data)->store(qts::current_tid()); }

TEST(QtsThread, RunsTheProcedureAndRecordsItsKernelId) {
    std::atomic<uint32_t> seen{0};
    qts::Thread* t = qts::thread_create(record_tid, &seen);
    ASSERT_NE(t, nullptr);
    // The id can still read as 0 just after creation, so this yields until it is set. It is copied
    // out here because the thread is destroyed before the comparison.
    const uint32_t tid = [&] {
        while (qts::thread_tid(t) == 0) std::this_thread::yield();
        return qts::thread_tid(t);
    }();
    qts::thread_destroy(t);  // joins
    EXPECT_EQ(seen.load(), tid);
    EXPECT_NE(tid, qts::current_tid());
}

}  // namespace
