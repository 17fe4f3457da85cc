#include "qts/qts.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>

namespace qts {

// ---------------------------------------------------------------------------
// Work_Queue

void Work_Queue::push(const Work& w) {
    if (count_ == ring_.size()) {
        std::vector<Work> grown(2 * ring_.size() + 8);
        for (size_t i = 0; i < count_; ++i) grown[i] = ring_[(head_ + i) % ring_.size()];
        ring_ = std::move(grown);
        head_ = 0;
    }
    ring_[(head_ + count_) % ring_.size()] = w;
    ++count_;
}

Work Work_Queue::pop() {
    Work w = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return w;
}

void Work_Queue::clear() {
    ring_.clear();
    ring_.shrink_to_fit();
    head_ = 0;
    count_ = 0;
}

namespace {

void run_item(const Work& w, int64_t worker) {
    w.procedure(w.data, worker);
    if (w.free) w.free(w.data);
}

void worker_proc(void* data) {
    auto* self = static_cast<Worker_Thread*>(data);
    Context& ctx = *self->ctx;
    thread_context().logger = ctx.logger;

    for (;;) {
        const int64_t t0 = realtime_ns();
        mutex_lock(ctx.mutex);
        self->idle.store(true);
        if (ctx.disposed.empty()) {
            while (!self->quit.load() && ctx.queue.empty()) {
                cond_wait(ctx.cond, ctx.mutex);
                if (!ctx.disposed.empty()) break;
            }
        }
        self->idle.store(false);
        const int64_t t1 = realtime_ns();

        if (!ctx.disposed.empty()) {
            Thread* own = self->handle;
            for (Thread* t : ctx.disposed) {
                if (t != own) thread_destroy(t);
            }
            ctx.disposed.clear();
            // A worker never finds its own record here: it is only appended
            // when the worker leaves, after which it takes no more passes.
        }

        if (self->quit.load()) {
            // Leaving, still under the context's mutex.
            ctx.disposed.push_back(self->handle);
            auto it = std::find(ctx.threads.begin(), ctx.threads.end(), self);
            for (auto after = it + 1; after != ctx.threads.end(); ++after) --(*after)->tid;
            ctx.threads.erase(it);
            delete self;
            cond_signal(ctx.quit);
            mutex_unlock(ctx.mutex);
            return;
        }

        if (!ctx.queue.empty()) {
            Work w = ctx.queue.pop();
            // Read under the mutex: a worker leaving renumbers the others.
            const int64_t tid = self->tid;
            mutex_unlock(ctx.mutex);
            run_item(w, tid);
        } else {
            mutex_unlock(ctx.mutex);
        }

        const int64_t t2 = realtime_ns();
        auto g = mutex_guard(self->lock);
        self->total_duration[0] = t2 - t0;
        self->work_duration[0] = t2 - t1;
        self->idle_duration[0] = t1 - t0;
    }
}

}  // namespace

int64_t default_worker_count(int64_t online_processors) { return online_processors <= 4 ? 4 : online_processors; }

void init(Context& ctx, Logger logger) {
    const int64_t start = monotonic_raw_ns();
    ctx.logger = logger;
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (resize(ctx, default_worker_count(online > 0 ? online : 1))) {
        log_debug("Initialized QTS in {}", format_duration(monotonic_raw_ns() - start));
    } else {
        fini(ctx);
    }
}

bool resize(Context& ctx, int64_t count) {
    const size_t n = static_cast<size_t>(std::max<int64_t>(1, count));
    auto g = mutex_guard(ctx.mutex);
    const size_t m = ctx.threads.size();
    // Workers told to leave by an earlier shrink may still be in the list
    // (they leave by themselves). Those within the new count stay after all:
    // a worker reads its flag only under this mutex, so none of them has
    // left yet.
    for (size_t i = 0; i < std::min(m, n); ++i) ctx.threads[i]->quit.store(false);
    if (m >= n) {
        for (size_t i = m; i-- > n;) ctx.threads[i]->quit.store(true);
        cond_broadcast(ctx.cond);
        return true;
    }
    for (size_t i = m; i < n; ++i) {
        auto* w = new (std::nothrow) Worker_Thread;
        if (!w) return false;
        w->ctx = &ctx;
        w->tid = static_cast<int64_t>(i);
        // The new thread blocks on ctx.mutex until this call returns, so the
        // handle is in place before the worker can look at it.
        w->handle = thread_create(worker_proc, w);
        if (!w->handle) {
            // No thread: undo this worker and report the failure; the workers
            // started before stay.
            delete w;
            return false;
        }
        ctx.threads.push_back(w);
    }
    return true;
}

size_t worker_count(Context& ctx) {
    auto g = mutex_guard(ctx.mutex);
    return ctx.threads.size();
}

void queue_work(Context& ctx, const Work& work) {
    auto g = mutex_guard(ctx.mutex);
    ctx.queue.push(work);
    cond_signal(ctx.cond);
}

void queue(Context& ctx, Work_Proc procedure, void* data) { queue_work(ctx, Work{procedure, nullptr, data}); }

namespace {

// Whether the calling thread has stack enough to run one more item inside a
// wait. Items that wait run further items inside their wait, so nesting
// grows the stack; past the budget the thread only waits and leaves the
// queue to others. The budget keeps a quarter of the stack (at least
// 64 KiB) free for whatever the items themselves need.
bool room_for_inline_work() {
    thread_local const char* stack_low = nullptr;
    thread_local size_t stack_size = 0;
    thread_local bool known = false;
    if (!known) {
        known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
                stack_low = static_cast<const char*>(addr);
                stack_size = size;
            }
            pthread_attr_destroy(&attr);
        }
    }
    if (!stack_low) return true;
    const auto* here = static_cast<const char*>(__builtin_frame_address(0));
    if (here < stack_low) return false;
    const size_t reserve = std::max<size_t>(size_t(64) << 10, stack_size / 4);
    return static_cast<size_t>(here - stack_low) > reserve;
}

}  // namespace

void event_wait(Event& ev) {
    Context& ctx = *ev.ctx;
    mutex_lock(ctx.mutex);
    size_t n = ctx.queue.size();
    if (n > 0 && room_for_inline_work()) {
        Work w = ctx.queue.pop();
        mutex_unlock(ctx.mutex);
        mutex_unlock(ev.mutex);
        run_item(w, 0);
        mutex_lock(ev.mutex);
        // Straight back to the caller, which checks its condition again: the
        // item may well have met it, and there is nothing to sleep for.
        return;
    }
    mutex_unlock(ctx.mutex);
    if (n == 0) n = 1;
    cond_wait_with_timeout_regular(ev.cond, ev.mutex, 16'000'000 / static_cast<int64_t>(n));
}

void event_signal_pop(Event& ev) {
    cond_signal(ev.cond);
    mutex_unlock(ev.mutex);
}

void group_signal(Task_Group& g) {
    mutex_lock(g.event.mutex);
    --g.pending;
    event_signal_pop(g.event);
}

void group_wait(Task_Group& g) {
    mutex_lock(g.event.mutex);
    while (g.pending != 0) event_wait(g.event);
    mutex_unlock(g.event.mutex);
    g.event.ctx = nullptr;
    g.event.mutex.word.store(0);
    g.event.cond.word.store(0);
}

Statistics statistics(Context& ctx) {
    Statistics s;
    auto g = mutex_guard(ctx.mutex);
    s.queue_length = ctx.queue.size();
    s.workers.reserve(ctx.threads.size());
    for (Worker_Thread* w : ctx.threads) {
        Worker_Statistics ws;
        ws.idle = w->idle.load();
        auto lg = mutex_guard(w->lock);
        const int64_t total = w->total_duration[0];
        const int64_t work = w->work_duration[0];
        for (int64_t* pair : {w->total_duration, w->work_duration, w->idle_duration}) {
            pair[1] = pair[0];
            pair[0] = 0;
        }
        ws.busy_percent = work < total ? 100.0 * static_cast<double>(work) / static_cast<double>(total) : 0.0;
        s.workers.push_back(ws);
    }
    return s;
}

void fini(Context& ctx) {
    mutex_lock(ctx.mutex);
    for (Worker_Thread* w : ctx.threads) w->quit.store(true);
    cond_broadcast(ctx.cond);
    while (!ctx.threads.empty()) cond_wait(ctx.quit, ctx.mutex);

    for (Thread* t : ctx.disposed) thread_destroy(t);
    ctx.disposed.clear();

    // Leftovers run here, under the mutex: they must not queue or wait.
    while (!ctx.queue.empty()) run_item(ctx.queue.pop(), 0);
    mutex_unlock(ctx.mutex);

    ctx.threads = {};
    ctx.disposed = {};
    ctx.queue.clear();
    ctx.cond.word.store(0);
    ctx.quit.word.store(0);
    ctx.logger = {};
}

}  // namespace qts
