#pragma once
// The task system: a pool of worker threads sharing one first-in-first-out
// queue of work items. Threads that wait on an event or a task group run
// queued items themselves (as worker number 0) instead of idling.

#include "qts/log.hpp"
#include "qts/sync.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qts {

using Work_Proc = void (*)(void* data, int64_t worker);
using Free_Proc = void (*)(void* data);

struct Work {
    Work_Proc procedure = nullptr;
    Free_Proc free = nullptr;  // called with `data` after the procedure; may be empty
    void* data = nullptr;
};

struct Context;

struct Worker_Thread {
    Context* ctx = nullptr;
    Atomic<bool> quit;
    int64_t tid = 0;  // always the worker's index in Context::threads
    Thread* handle = nullptr;
    Atomic<bool> idle;
    Mutex lock;  // guards the duration pairs
    // [0]: the last pass; [1]: the copy taken by the last statistics read.
    int64_t total_duration[2] = {};
    int64_t work_duration[2] = {};
    int64_t idle_duration[2] = {};
};

// FIFO of work items kept in a ring buffer: taking the oldest item is O(1).
class Work_Queue {
public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void push(const Work& w);
    Work pop();  // the oldest item; the queue must not be empty
    void clear();

private:
    std::vector<Work> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
};

struct Context {
    std::vector<Worker_Thread*> threads;  // in worker-number order
    Cond cond;                            // idle workers sleep here
    Cond quit;                            // signalled by every worker that leaves
    Mutex mutex;                          // guards threads, queue and disposed
    Work_Queue queue;
    std::vector<Thread*> disposed;  // records of workers that left, still to be joined
    Logger logger;                  // installed by every worker
};

struct Event {
    Context* ctx = nullptr;
    Mutex mutex;
    Cond cond;
};

struct Task_Group {
    Event event;
    int64_t pending = 0;  // unfinished items, guarded by event.mutex
};

struct Worker_Statistics {
    double busy_percent = 0;
    bool idle = false;
};

struct Statistics {
    size_t queue_length = 0;
    std::vector<Worker_Statistics> workers;
};

// Starts max(4, online processors) workers; logs "Initialized QTS in %v".
void init(Context& ctx, Logger logger);
// The worker count init chooses for `online_processors` processors.
int64_t default_worker_count(int64_t online_processors);
// Grows or shrinks the pool to max(1, count) workers. Leaving workers go by
// themselves; the call does not wait for them.
bool resize(Context& ctx, int64_t count);
size_t worker_count(Context& ctx);

void queue(Context& ctx, Work_Proc procedure, void* data);
void queue_work(Context& ctx, const Work& work);

// Queues a callable; it is destroyed after it has run.
template <class F>
void queue_fn(Context& ctx, F&& f) {
    using Fn = std::decay_t<F>;
    auto* p = new Fn(std::forward<F>(f));
    queue_work(ctx, Work{[](void* d, int64_t) { (*static_cast<Fn*>(d))(); },
                         [](void* d) { delete static_cast<Fn*>(d); }, p});
}

// Entered and left with ev.mutex held; the caller loops on its condition.
// Runs one queued item and returns at once, so the caller sees at once what
// the item changed; with nothing queued (or no stack left for running items
// inside nested waits) waits on the event for at most 16 ms divided by the
// queue length seen.
void event_wait(Event& ev);
// Entered with ev.mutex held: signals one waiter and releases the mutex.
void event_signal_pop(Event& ev);

void group_signal(Task_Group& g);
// Returns when pending reaches 0, running queued work meanwhile; leaves
// ctx, mutex and cond of the group zeroed.
void group_wait(Task_Group& g);

// Each call starts a new sampling interval.
Statistics statistics(Context& ctx);

// Stops every worker, then runs what is still queued on the calling thread.
void fini(Context& ctx);

}  // namespace qts
