// Baking a gradient into the simulator's 256-entry table happens whenever the
// gradient changes (every frame while it is edited); previews sample more.
#include "color_gradient/color_gradient.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Times two jobs on the same five-key gradient: filling a table of 256 colors, once for each color
// space value from 0 to 4, and writing the gradient to text and parsing it back. Gradient and
// table are built before the timed loop and reused in it, so setup stays out of the figures.
color_gradient::Color_Gradient fire(color_gradient::Color_Space space) {
    return {space,
            {{{0, 0, 0, 0}, 0.0},
             {{0.6, 0.05, 0.0, 0.5}, 0.3},
             {{1.0, 0.45, 0.05, 0.9}, 0.6},
             {{1.0, 0.9, 0.6, 1.0}, 0.85},
             {{1, 1, 1, 1}, 1.0}}};
}

void BM_Bake256(benchmark::State& state) {
    const auto gradient = fire(static_cast<color_gradient::Color_Space>(state.range(0)));
    std::vector<color_gradient::Color> table(256);
    for (auto _ : state) {
        color_gradient::calculate_gradient_colors(gradient, table);
        benchmark::DoNotOptimize(table.data());
    }
    // Counts colors, not tables, so the reported rate is per table entry.
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_Bake256)->DenseRange(0, 4)->ArgName("space");

void BM_TextRoundTrip(benchmark::State& state) {
    auto gradient = fire(color_gradient::Color_Space::OKLab);
    for (auto _ : state) {
        auto text = color_gradient::to_string(gradient);
        benchmark::DoNotOptimize(color_gradient::from_string(gradient, *text));
    }
}
BENCHMARK(BM_TextRoundTrip);

}  // namespace
