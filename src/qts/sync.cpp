/*
 * Builds a mutex, a condition counter and a recursive mutex on Linux futex calls, and starts and
 * joins pthreads through heap-allocated records. An uncontended mutex lock is one atomic exchange;
 * a contended one spins briefly, then sleeps in futex_wait until an unlock wakes it. Condition
 * waits drop the caller's mutex around that same sleep and take it back through the same slow
 * path. A new thread uses these primitives itself: it is held on its record's condition until
 * thread_create has finished with the handle.
 */
#include "qts/sync.hpp"

#include "qts/log.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

namespace qts {
namespace {

enum : uint32_t { Unlocked = 0, Locked = 1, Waiting = 2 };

inline uint32_t* word_ptr(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

inline void cpu_relax() { __builtin_ia32_pause(); }

// Returns 0 on wake or benign interruption, ETIMEDOUT when the timeout ran out.
long futex_wait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* timeout, const char* failure) {
    long r = syscall(SYS_futex, word_ptr(word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
    if (r == 0) return 0;
    int e = errno;
    // EAGAIN means the word no longer held `expected`, so the kernel did not sleep. Callers cannot
    // tell this from a real wake and must look at their word or predicate again.
    if (e == EINTR || e == EAGAIN) return 0;
    if (timeout && e == ETIMEDOUT) return ETIMEDOUT;
    fatal_primitive(failure);
}

void futex_wake(std::atomic<uint32_t>& word, int count, const char* failure) {
    long r = syscall(SYS_futex, word_ptr(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
    if (r < 0) fatal_primitive(failure);
}

// Steps 2 and 3 of the lock, entered after the first exchange saw `s` != 0.
void mutex_lock_slow(Mutex& m, uint32_t s) {
    // The caller's exchange may have overwritten Waiting with Locked. Taking the lock with `s`
    // puts that mark back, so the later unlock still wakes the sleepers. Pauses grow from 1 to 32
    // a round, at most 2704 over the 100 rounds.
    for (int k = 0; k < 100; ++k) {
        uint32_t expected = Unlocked;
        if (m.word.compare_exchange_strong(expected, s)) return;
        if (expected == Waiting) break;
        int pauses = k + 1 < 32 ? k + 1 : 32;
        for (int i = 0; i < pauses; ++i) cpu_relax();
    }
    for (;;) {
        // Whoever gets the lock here leaves it marked Waiting, since others may still be asleep.
        // At worst this costs one needless wake at unlock.
        if (m.word.exchange(Waiting) == Unlocked) return;
        if (m.word.load() == Waiting) futex_wait(m.word, Waiting, nullptr, "futex_wait failure");
        cpu_relax();
    }
}

}  // namespace

[[noreturn]] void fatal_primitive(const char* message) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

void mutex_lock(Mutex& m) {
    uint32_t s = m.word.exchange(Locked);
    if (s != Unlocked) mutex_lock_slow(m, s);
}

bool mutex_try_lock(Mutex& m) {
    uint32_t expected = Unlocked;
    return m.word.compare_exchange_strong(expected, Locked);
}

void mutex_unlock(Mutex& m) {
    uint32_t prev = m.word.exchange(Unlocked);
    if (prev == Waiting) {
        futex_wake(m.word, 1, "futex_wake_single failure");
    } else if (prev == Unlocked) {
        fatal_primitive("qts: unlock of a mutex that is not locked");
    }
}

namespace {
void relock_after_wait(Mutex& m) {
    uint32_t s = m.word.exchange(Locked);
    if (s != Unlocked) mutex_lock_slow(m, s);
}
}  // namespace

void cond_wait(Cond& c, Mutex& m) {
    // The counter is read while the mutex is still held. A signal sent after the unlock changes
    // it, so the sleep is refused instead of missing that signal.
    uint32_t v = c.word.load();
    mutex_unlock(m);
    if (c.word.load() == v) futex_wait(c.word, v, nullptr, "futex_wait failure");
    relock_after_wait(m);
}

void cond_wait_with_timeout_regular(Cond& c, Mutex& m, int64_t timeout_ns) {
    if (timeout_ns <= 0) return;
    uint32_t v = c.word.load();
    mutex_unlock(m);
    if (c.word.load() == v) {
        timespec ts{};
        // The futex timeout is relative: 1'500'000'000 ns becomes 1 s and 500'000'000 ns.
        ts.tv_sec = static_cast<time_t>(timeout_ns / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(timeout_ns % 1'000'000'000);
        futex_wait(c.word, v, &ts, "futex_wait_with_timeout failure");
    }
    relock_after_wait(m);
}

void cond_signal(Cond& c) {
    // The bump must come before the wake, or a thread about to sleep would still find its old
    // value and miss the signal.
    c.word.fetch_add(1);
    futex_wake(c.word, 1, "futex_wake_single failure");
}

void cond_broadcast(Cond& c) {
    c.word.fetch_add(1);
    futex_wake(c.word, INT_MAX, "_futex_wake_all failure");
}

uint32_t current_tid() {
    thread_local uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
    return tid;
}

void recursive_mutex_lock(Recursive_Mutex& m) {
    const uint32_t t = current_tid();
    for (;;) {
        uint32_t seen = 0;
        // A failed exchange leaves the present owner in `seen`; if that is this thread, the lock
        // is just nested one deeper.
        if (m.owner.compare_exchange_strong(seen, t) || seen == t) {
            ++m.recursion;
            return;
        }
        if (m.owner.load() == seen) futex_wait(m.owner, seen, nullptr, "futex_wait failure");
    }
}

void recursive_mutex_unlock(Recursive_Mutex& m) {
    // The count reaches 0 before the owner is cleared, because the next owner may change it at
    // once.
    if (--m.recursion == 0) {
        m.owner.exchange(0);
        futex_wake(m.owner, 1, "futex_wake_single failure");
    }
}

// ---------------------------------------------------------------------------
// Threads

enum Thread_State : uint32_t { Started = 1u << 0, Joined = 1u << 1 };

struct Thread {
    pthread_t handle{};
    Cond start_cond;
    Mutex start_mutex;
    std::atomic<uint32_t> flags{0};
    std::atomic<uint32_t> tid{0};
    Thread_Proc proc = nullptr;
    void* data = nullptr;
};

namespace {
void* thread_entry(void* arg) {
    auto* t = static_cast<Thread*>(arg);
    t->tid.store(current_tid());
    {
        auto g = mutex_guard(t->start_mutex);
        while (!(t->flags.load() & Started)) cond_wait(t->start_cond, t->start_mutex);
    }
    // A new thread starts with a fresh context: its logger discards everything
    // until the procedure installs one of its own.
    thread_context() = Thread_Context{};
    // The record is not read after this call, as the procedure may have freed it with
    // thread_destroy.
    t->proc(t->data);
    return nullptr;
}
}  // namespace

Thread* thread_create(Thread_Proc proc, void* data) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return nullptr;
    int policy = 0;
    sched_param param{};
    if (pthread_attr_getschedpolicy(&attr, &policy) == 0 && pthread_attr_getschedparam(&attr, &param) == 0) {
        pthread_attr_setschedparam(&attr, &param);
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);

    auto* t = new (std::nothrow) Thread;
    if (!t) {
        pthread_attr_destroy(&attr);
        return nullptr;
    }
    t->proc = proc;
    t->data = data;
    int rc = pthread_create(&t->handle, &attr, thread_entry, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread exists to join here, so the record is deleted directly.
        delete t;
        return nullptr;
    }
    {
        auto g = mutex_guard(t->start_mutex);
        t->flags.fetch_or(Started);
        cond_signal(t->start_cond);
    }
    return t;
}

void thread_destroy(Thread* t) {
    if (!t) return;
    if (!pthread_equal(t->handle, pthread_self())) {
        uint32_t prev = t->flags.fetch_or(Joined);
        if (!(prev & Joined)) pthread_join(t->handle, nullptr);
    } else {
        // Nobody will join a thread that frees its own record.
        pthread_detach(t->handle);
    }
    delete t;
}

// Gives 0 for a null record, and also until the new thread has stored its id.
uint32_t thread_tid(const Thread* t) { return t ? t->tid.load() : 0; }

}  // namespace qts
