#pragma once
// Futex-based synchronisation: a plain mutex, a condition word, a recursive
// mutex owned by a kernel thread id, atomics and operating-system threads.
// No pthread mutex or condition variable is involved; only contention ever
// enters the kernel.

#include <atomic>
#include <cstdint>

namespace qts {

// One 32-bit futex word: 0 unlocked, 1 locked, 2 locked with possible sleepers.
// Zero-initialised memory is an unlocked mutex.
struct Mutex {
    std::atomic<uint32_t> word{0};
};

// A 32-bit futex word used as a counter; every signal or broadcast bumps it.
struct Cond {
    std::atomic<uint32_t> word{0};
};

// Owned by a kernel thread id; `recursion` is only touched by the owner.
struct Recursive_Mutex {
    std::atomic<uint32_t> owner{0};
    int32_t recursion{0};
};

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "futex words must be plain 32-bit integers");

void mutex_lock(Mutex& m);
void mutex_unlock(Mutex& m);
bool mutex_try_lock(Mutex& m);

// RAII holder returned by `mutex_guard`: locks on construction, unlocks at scope exit.
class [[nodiscard]] Mutex_Guard {
public:
    explicit Mutex_Guard(Mutex& m) : m_(&m) { mutex_lock(m); }
    ~Mutex_Guard() {
        if (m_) mutex_unlock(*m_);
    }
    Mutex_Guard(const Mutex_Guard&) = delete;
    Mutex_Guard& operator=(const Mutex_Guard&) = delete;
    Mutex_Guard(Mutex_Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Mutex_Guard& operator=(Mutex_Guard&&) = delete;

private:
    Mutex* m_;
};
inline Mutex_Guard mutex_guard(Mutex& m) { return Mutex_Guard(m); }

// Releases `m`, sleeps until the condition word changes, re-locks `m`.
// Wake-ups may be spurious: callers re-check their predicate.
void cond_wait(Cond& c, Mutex& m);
// As cond_wait, but sleeps at most `timeout_ns`. A timeout of zero or less
// returns at once without touching the mutex.
void cond_wait_with_timeout_regular(Cond& c, Mutex& m, int64_t timeout_ns);
void cond_signal(Cond& c);
void cond_broadcast(Cond& c);

void recursive_mutex_lock(Recursive_Mutex& m);
void recursive_mutex_unlock(Recursive_Mutex& m);

class [[nodiscard]] Recursive_Guard {
public:
    explicit Recursive_Guard(Recursive_Mutex& m) : m_(m) { recursive_mutex_lock(m); }
    ~Recursive_Guard() { recursive_mutex_unlock(m_); }
    Recursive_Guard(const Recursive_Guard&) = delete;
    Recursive_Guard& operator=(const Recursive_Guard&) = delete;

private:
    Recursive_Mutex& m_;
};

// A value only accessed with sequentially consistent atomic operations.
template <class T>
struct Atomic {
    std::atomic<T> value{};
    T load() const { return value.load(); }
    void store(T v) { value.store(v); }
    T exchange(T v) { return value.exchange(v); }
    T add(T v) { return value.fetch_add(v); }
};

struct Atomic_Flag {
    std::atomic<bool> value{false};
    bool set() { return value.exchange(true); }  // returns the previous state
    void clear() { value.store(false); }
    bool test() const { return value.load(); }
};

// The calling thread's kernel thread id (cached per thread).
uint32_t current_tid();

struct Thread;
using Thread_Proc = void (*)(void* data);

// Creates and starts a joinable thread at the default policy's normal priority.
// Returns nullptr when the thread cannot be made.
Thread* thread_create(Thread_Proc proc, void* data);
// Joins the thread (unless called on the thread itself) and frees its record.
void thread_destroy(Thread* t);
// The kernel thread id the thread recorded when it started.
uint32_t thread_tid(const Thread* t);

// Fatal error of a primitive: prints `message` and a line break to stderr, stops the process.
[[noreturn]] void fatal_primitive(const char* message);

}  // namespace qts
