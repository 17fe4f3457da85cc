// The task system against a plain std::mutex + std::condition_variable queue
// doing the same work, item for item: queueing and running many small items,
// and a fan-out / fan-in. On both sides an item is a captureless function
// with a data pointer and completion is an atomic count, so the ratio of the
// two measures the queues and the waits, not allocation.

#include "qts/qts.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kItems = 100'000;

// Both sides run the same items: a captureless function and a data pointer,
// finishing with an atomic count of the items left; the last item wakes the
// waiter. Neither side allocates per item.
using Item_Proc = void (*)(void* data);

struct Std_Item {
    Item_Proc proc;
    void* data;
};

// Baseline: the textbook pool, a std::mutex + std::condition_variable queue.
class Std_Pool {
public:
    explicit Std_Pool(int n) {
        for (int i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                for (;;) {
                    Std_Item item;
                    {
                        std::unique_lock l(m_);
                        cv_.wait(l, [this] { return quit_ || !q_.empty(); });
                        if (q_.empty()) return;
                        item = q_.front();
                        q_.pop_front();
                    }
                    item.proc(item.data);
                }
            });
    }
    ~Std_Pool() {
        {
            std::lock_guard l(m_);
            quit_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void push(Item_Proc proc, void* data) {
        {
            std::lock_guard l(m_);
            q_.push_back({proc, data});
        }
        cv_.notify_one();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Std_Item> q_;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};

int workers() { return static_cast<int>(qts::default_worker_count(std::thread::hardware_concurrency())); }

// Completion: the count of items left; the last one wakes the waiter.
struct Qts_Done {
    std::atomic<int64_t> left{0};
    qts::Event event;
    void finish_one() {
        if (left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        qts::mutex_lock(event.mutex);
        qts::event_signal_pop(event);
    }
    void wait() {  // runs queued items meanwhile, as every task-system wait does
        qts::mutex_lock(event.mutex);
        while (left.load(std::memory_order_acquire) != 0) qts::event_wait(event);
        qts::mutex_unlock(event.mutex);
    }
};

struct Std_Done {
    std::atomic<int64_t> left{0};
    std::mutex m;
    std::condition_variable cv;
    void finish_one() {
        if (left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        std::lock_guard l(m);
        cv.notify_one();
    }
    void wait() {
        std::unique_lock l(m);
        cv.wait(l, [this] { return left.load(std::memory_order_acquire) == 0; });
    }
};

template <class Done>
struct Counter_Work {
    std::atomic<int64_t> sum{0};
    Done done;
    static void run(void* d) {
        auto* w = static_cast<Counter_Work*>(d);
        w->sum.fetch_add(1, std::memory_order_relaxed);
        w->done.finish_one();
    }
};

void BM_Qts_QueueSmallItems(benchmark::State& state) {
    qts::Context ctx;
    qts::resize(ctx, workers());
    Counter_Work<Qts_Done> work;
    work.done.event.ctx = &ctx;
    for (auto _ : state) {
        work.done.left.store(kItems);
        for (int i = 0; i < kItems; ++i) qts::queue(ctx, [](void* d, int64_t) { Counter_Work<Qts_Done>::run(d); }, &work);
        work.done.wait();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
    qts::fini(ctx);
}
BENCHMARK(BM_Qts_QueueSmallItems)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Std_QueueSmallItems(benchmark::State& state) {
    Std_Pool pool(workers());
    Counter_Work<Std_Done> work;
    for (auto _ : state) {
        work.done.left.store(kItems);
        for (int i = 0; i < kItems; ++i) pool.push(Counter_Work<Std_Done>::run, &work);
        work.done.wait();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_Std_QueueSmallItems)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fan-out / fan-in: each item sums a slice of an array.
constexpr int kSlices = 256;
constexpr int kSliceLen = 4096;

template <class Done>
struct Slice_Item {
    const float* data;
    double* out;
    Done* done;
    static void run(void* d) {
        auto* it = static_cast<Slice_Item*>(d);
        double s = 0;
        for (int k = 0; k < kSliceLen; ++k) s += it->data[k];
        *it->out = s;
        it->done->finish_one();
    }
};

template <class Done, class Queue, class Prepare>
void fan_out_fan_in(benchmark::State& state, Queue queue, Prepare prepare) {
    std::vector<float> data(kSlices * kSliceLen, 1.0f);
    std::vector<double> partial(kSlices);
    std::vector<Slice_Item<Done>> items(kSlices);
    Done done;
    prepare(done);
    for (int i = 0; i < kSlices; ++i) items[i] = {data.data() + i * kSliceLen, &partial[i], &done};
    for (auto _ : state) {
        done.left.store(kSlices);
        for (auto& it : items) queue(&it);
        done.wait();
        double total = 0;
        for (double p : partial) total += p;
        benchmark::DoNotOptimize(total);
    }
}

void BM_Qts_FanOutFanIn(benchmark::State& state) {
    qts::Context ctx;
    qts::resize(ctx, workers());
    fan_out_fan_in<Qts_Done>(
        state,
        [&](void* item) { qts::queue(ctx, [](void* d, int64_t) { Slice_Item<Qts_Done>::run(d); }, item); },
        [&](Qts_Done& done) { done.event.ctx = &ctx; });
    qts::fini(ctx);
}
BENCHMARK(BM_Qts_FanOutFanIn)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Std_FanOutFanIn(benchmark::State& state) {
    Std_Pool pool(workers());
    fan_out_fan_in<Std_Done>(
        state, [&](void* item) { pool.push(Slice_Item<Std_Done>::run, item); }, [](Std_Done&) {});
}
BENCHMARK(BM_Std_FanOutFanIn)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
