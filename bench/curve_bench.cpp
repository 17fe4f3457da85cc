// Curve evaluation: every automated parameter component is evaluated every
// frame, and curve parameters are baked into 256-entry tables when their
// keys change.
#include "curve/curve.hpp"

#include <benchmark/benchmark.h>

namespace {

// Times value lookups on curves whose keys lie half a unit apart. One benchmark makes single
// looping lookups at advancing positions on 2, 16 and 128 keys; the other fills a 256-entry table
// from 8 keys without looping.
curve::Key_List make_curve(int count) {
    curve::Key_List keys;
    // Values run 0, 0.4, 0.8, 0.1 and so on within 0 to 1: uneven, but identical in every run.
    for (int i = 0; i < count; ++i) curve::add_key_to_array(keys, false, i * 0.5, (i * 37 % 11) / 10.0);
    return keys;
}

void BM_EvaluateBezier(benchmark::State& state) {
    curve::Key_List keys = make_curve(static_cast<int>(state.range(0)));
    double span = keys.back()->position;
    double x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(curve::get_key_value_at_position(keys, curve::Key_Loop_Mode::Loop, x, 0));
        x += 0.0137;
        // Lets x cover three spans, so most lookups lie past the last key.
        if (x > 3 * span) x = 0;
    }
}
BENCHMARK(BM_EvaluateBezier)->Arg(2)->Arg(16)->Arg(128);

void BM_Bake256(benchmark::State& state) {
    curve::Key_List keys = make_curve(8);
    float table[256];
    for (auto _ : state) {
        for (int k = 0; k < 256; ++k)
            table[k] = static_cast<float>(curve::get_key_value_at_position(keys, curve::Key_Loop_Mode::None,
                                                                           keys.back()->position * k / 255.0, 0));
        benchmark::DoNotOptimize(table);
    }
}
BENCHMARK(BM_Bake256);

}  // namespace
