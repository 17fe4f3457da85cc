// The UI's per-frame work: thousands of widgets each asking for a layout cell
// and running the interaction rules, their primitives written into the draw
// list, then the end-of-frame sort. Nothing here may allocate per frame.
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/draw_list.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_WidgetsPerFrame(benchmark::State& state) {
    auto ctx = qui::create_context();
    ctx->renderer.draw_list = qui_renderer::create_draw_list();
    ctx->io.window_size = {1920, 1080};
    ctx->io.mouse_pos = {300, 500};
    const int widgets = int(state.range(0));
    for (auto _ : state) {
        qui_renderer::reset_draw_list(ctx->draw_list());
        qui::begin_frame_resets(*ctx);
        qui::push_layout(*ctx, {0, 0, 1920, 1080});
        qui::layout(*ctx, {qui::Unit(120), qui::Unit(0)}, {});
        for (int i = 0; i < widgets; ++i) {
            qui::push_id_raw(*ctx, uint64_t(i));
            const qui::Widget w = qui::widget(*ctx, "Parameter##value", 0);
            qui::draw_rect_rounded(*ctx, w.rect, {50, 52, 53, 255}, 4, qui_renderer::All_Corners);
            qui::pop_id(*ctx);
        }
        qui::pop_layout(*ctx);
        qui::end_frame_bookkeeping(*ctx);
        qui_renderer::sort_draw_commands(ctx->draw_list());
        benchmark::DoNotOptimize(ctx->draw_list().vertex_len);
    }
    state.SetItemsProcessed(state.iterations() * widgets);
}
BENCHMARK(BM_WidgetsPerFrame)->Arg(1000)->Arg(10000);

void BM_SortManyDepths(benchmark::State& state) {
    auto dl = qui_renderer::create_draw_list();
    for (auto _ : state) {
        qui_renderer::reset_draw_list(*dl);
        for (int i = 0; i < 20000; ++i) {
            qui_renderer::add_draw_command_on_change(*dl, (i / 50) % 16);
            qui_renderer::add_rect(*dl, {255, 255, 255, 255}, {float(i % 100), 0}, {4, 4});
        }
        qui_renderer::sort_draw_commands(*dl);
        benchmark::DoNotOptimize(dl->commands.data());
    }
}
BENCHMARK(BM_SortManyDepths);

}  // namespace
