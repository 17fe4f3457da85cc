// The task system against a plain std::mutex + std::condition_variable queue
// doing the same work: queueing and running many small items, and a fan-out
// / fan-in with a task group.

#include "qts/qts.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kItems = 100'000;

// Baseline: the textbook pool.
class Std_Pool {
public:
    explicit Std_Pool(int n) {
        for (int i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                for (;;) {
                    std::function<void()> f;
                    {
                        std::unique_lock l(m_);
                        cv_.wait(l, [this] { return quit_ || !q_.empty(); });
                        if (q_.empty()) return;
                        f = std::move(q_.front());
                        q_.pop_front();
                    }
                    f();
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
    void push(std::function<void()> f) {
        {
            std::lock_guard l(m_);
            q_.push_back(std::move(f));
        }
        cv_.notify_one();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};

int workers() { return static_cast<int>(qts::default_worker_count(std::thread::hardware_concurrency())); }

struct Counter_Item {
    std::atomic<int64_t>* sum;
    qts::Task_Group* group;
};

void BM_Qts_QueueSmallItems(benchmark::State& state) {
    qts::Context ctx;
    qts::resize(ctx, workers());
    std::vector<Counter_Item> items(kItems);
    std::atomic<int64_t> sum{0};
    for (auto _ : state) {
        qts::Task_Group g;
        g.event.ctx = &ctx;
        g.pending = kItems;
        for (auto& it : items) {
            it = {&sum, &g};
            qts::queue(ctx, [](void* d, int64_t) {
                auto* it = static_cast<Counter_Item*>(d);
                it->sum->fetch_add(1, std::memory_order_relaxed);
                qts::group_signal(*it->group);
            }, &it);
        }
        qts::group_wait(g);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
    qts::fini(ctx);
}
BENCHMARK(BM_Qts_QueueSmallItems)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Std_QueueSmallItems(benchmark::State& state) {
    Std_Pool pool(workers());
    std::atomic<int64_t> sum{0};
    for (auto _ : state) {
        std::atomic<int> left{kItems};
        std::mutex m;
        std::condition_variable done;
        for (int i = 0; i < kItems; ++i)
            pool.push([&] {
                sum.fetch_add(1, std::memory_order_relaxed);
                if (left.fetch_sub(1) == 1) {
                    std::lock_guard l(m);
                    done.notify_one();
                }
            });
        std::unique_lock l(m);
        done.wait(l, [&] { return left.load() == 0; });
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_Std_QueueSmallItems)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fan-out / fan-in: each item sums a slice of an array.
constexpr int kSlices = 256;
constexpr int kSliceLen = 4096;

struct Slice_Item {
    const float* data;
    double* out;
    qts::Task_Group* group;
};

void BM_Qts_FanOutFanIn(benchmark::State& state) {
    qts::Context ctx;
    qts::resize(ctx, workers());
    std::vector<float> data(kSlices * kSliceLen, 1.0f);
    std::vector<double> partial(kSlices);
    std::vector<Slice_Item> items(kSlices);
    for (auto _ : state) {
        qts::Task_Group g;
        g.event.ctx = &ctx;
        g.pending = kSlices;
        for (int i = 0; i < kSlices; ++i) {
            items[i] = {data.data() + i * kSliceLen, &partial[i], &g};
            qts::queue(ctx, [](void* d, int64_t) {
                auto* it = static_cast<Slice_Item*>(d);
                double s = 0;
                for (int k = 0; k < kSliceLen; ++k) s += it->data[k];
                *it->out = s;
                qts::group_signal(*it->group);
            }, &items[i]);
        }
        qts::group_wait(g);
        double total = 0;
        for (double p : partial) total += p;
        benchmark::DoNotOptimize(total);
    }
    qts::fini(ctx);
}
BENCHMARK(BM_Qts_FanOutFanIn)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Std_FanOutFanIn(benchmark::State& state) {
    Std_Pool pool(workers());
    std::vector<float> data(kSlices * kSliceLen, 1.0f);
    std::vector<double> partial(kSlices);
    for (auto _ : state) {
        std::atomic<int> left{kSlices};
        std::mutex m;
        std::condition_variable done;
        for (int i = 0; i < kSlices; ++i)
            pool.push([&, i] {
                double s = 0;
                for (int k = 0; k < kSliceLen; ++k) s += data[i * kSliceLen + k];
                partial[i] = s;
                if (left.fetch_sub(1) == 1) {
                    std::lock_guard l(m);
                    done.notify_one();
                }
            });
        std::unique_lock l(m);
        done.wait(l, [&] { return left.load() == 0; });
        double total = 0;
        for (double p : partial) total += p;
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_Std_FanOutFanIn)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
