// The gizmo work of one frame: sizing and the hover pass of one generic
// gizmo in each mode (the pass must stay far below a millisecond and
// allocate nothing), and the one-time geometry build at start-up.

#include "overlay/manip_hover.hpp"
#include "overlay/manip_input.hpp"
#include "overlay/render/view.hpp"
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

// The CPU geometry of one overlay pass for a line force: the pass view
// (jitter and side planes), two plane cuts and one screen trim. Runs four
// times a frame per gizmo; it allocates nothing.
void BM_LineForcePassGeometry(benchmark::State& state) {
    const overlay::Overlay_Context ctx = camera();
    for (auto _ : state) {
        const overlay::Overlay_Camera cam = overlay::camera_of(ctx);
        const overlay::Mat4d pv = overlay::jittered(ctx.view_projection, overlay::pass_offset(1, 512, 512));
        const overlay::Side_Normals n = overlay::side_normals(cam, 512, 512);
        const overlay::Segment a = overlay::line_cut_by_plane({{-3, 0, 0}, {3, 0, 12}}, cam, {0, 0, 9}, cam.forward,
                                                              cam.position);
        const overlay::Segment b = overlay::line_cut_by_plane({{-4, 0, 0}, {4, 0, 13}}, cam, {0, 0, 9}, cam.forward,
                                                              cam.position);
        const overlay::Line_Projection l = overlay::line_project(512, 512, {{-40, 1, 0}, {40, 1, 0}}, pv, cam,
                                                                 cam.position);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(l);
    }
}
BENCHMARK(BM_LineForcePassGeometry);

void BM_GenerateVertexShapes(benchmark::State& state) {
    for (auto _ : state) {
        overlay::Overlay_Context ctx;
        benchmark::DoNotOptimize(overlay::generate_vertex_shapes(ctx).data());
    }
}
BENCHMARK(BM_GenerateVertexShapes);

}  // namespace
