// The gizmo work of one frame: sizing and the hover pass of one generic
// gizmo in each mode (the pass must stay far below a millisecond and
// allocate nothing), and the one-time geometry build at start-up.

#include "overlay/manip_hover.hpp"
#include "overlay/manip_input.hpp"
#include "overlay/vertex_shapes.hpp"
#include "qui/context.hpp"

#include <benchmark/benchmark.h>

namespace {

overlay::Overlay_Context camera() {
    overlay::Overlay_Context ctx;
    ctx.fov = 90;
    ctx.gizmo_size = 1;
    ctx.camera_position = {0, 0, 10};
    ctx.camera_forward = {0, 0, -1};
    ctx.camera_right = {1, 0, 0};
    ctx.camera_up = {0, 1, 0};
    ctx.view_projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 10};
    ctx.manipulators.resize(1);
    return ctx;
}

void BM_SizeAndHover(benchmark::State& state) {
    overlay::Overlay_Context ctx = camera();
    ctx.gizmo_mode = state.range(0);
    qui::Io io;
    io.mouse_pos = {300, 240};
    for (auto _ : state) {
        overlay::apply_manip_scale(ctx, {512, 512}, 1);
        overlay::get_manip_hoverinfo(ctx, io, {0, 0}, {512, 512});
        benchmark::DoNotOptimize(ctx.manipulators[0].parts);
    }
}
BENCHMARK(BM_SizeAndHover)->Arg(overlay::GIZMO_MOVE)->Arg(overlay::GIZMO_ROTATE)->Arg(overlay::GIZMO_SCALE);

// One frame of input while a drag runs in each mode, with a torus-force
// gizmo beside the generic one: must allocate nothing and stay far below a
// millisecond.
void BM_UserInputDragging(benchmark::State& state) {
    overlay::Overlay_Context ctx = camera();
    ctx.gizmo_mode = state.range(0);
    overlay::Manipulator& m = ctx.manipulators[0];
    m.parts = {true, false, false};
    m.dragging = true;
    m.grab_tangent = {1, 0};
    overlay::Manipulator torus;
    torus.kind = overlay::KIND_TORUS_FORCE;
    torus.ring_radius = 2;
    torus.handle_values = {1, 1, 1};
    ctx.specific_manipulators = {torus};
    qui::Context ui;
    ui.hover_id = 1;
    ui.io.mouse_pos = {300, 240};
    ui.io.mouse_delta = {1, 0};
    ui.io.mouse_down = qui::Mouse_Buttons{qui::Mouse_Button::Left};
    for (auto _ : state) {
        overlay::user_input(ctx, 1, {0, 0}, {512, 512}, ui);
        benchmark::DoNotOptimize(ctx.manipulators[0].position);
    }
}
BENCHMARK(BM_UserInputDragging)->Arg(overlay::GIZMO_MOVE)->Arg(overlay::GIZMO_ROTATE)->Arg(overlay::GIZMO_SCALE);

void BM_GenerateVertexShapes(benchmark::State& state) {
    for (auto _ : state) {
        overlay::Overlay_Context ctx;
        benchmark::DoNotOptimize(overlay::generate_vertex_shapes(ctx).data());
    }
}
BENCHMARK(BM_GenerateVertexShapes);

}  // namespace
