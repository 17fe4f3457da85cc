// Recording a scope costs a compare-and-swap, a clock read and a name copy;
// with recording off it costs one flag test.
#include "quorvax_profiler/profiler.hpp"

#include <benchmark/benchmark.h>

namespace {

namespace qp = quorvax_profiler;

void BM_ScopeRecording(benchmark::State& state) {
    qp::Null_Gpu gpu;
    qp::init(qp::flag_bit(qp::RECORDING), qp::null_backend(gpu));
    int64_t n = 0;
    for (auto _ : state) {
        {
            BEGIN_BLOCK("scope");
        }
        if (++n % 64 == 0) qp::end_frame();  // a frame of 64 scopes, turned into its tree
    }
    qp::fini();
}
BENCHMARK(BM_ScopeRecording);

void BM_ScopeRecordingOff(benchmark::State& state) {
    qp::Null_Gpu gpu;
    qp::init(0, qp::null_backend(gpu));
    for (auto _ : state) {
        BEGIN_BLOCK("scope");
        benchmark::ClobberMemory();
    }
    qp::fini();
}
BENCHMARK(BM_ScopeRecordingOff);

}  // namespace
