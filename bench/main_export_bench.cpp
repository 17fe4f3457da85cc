// Export overhead on llvmpipe at 128³: frames per second of the default
// scene exported by a Render node to a PNG sequence and to multi-layer EXR,
// beside the simulation step plus one capture render of the same size alone,
// for as many steps as the export takes (printed beside each figure).
// The ratio printed is the export's cost over that baseline (goal: below
// 20 % more time per frame).

#include "main/export/export.hpp"
#include "main/shell/export_host.hpp"
#include "main/shell/app.hpp"
#include "pyrelith_simulator/frame/simulation_setup.hpp"
#include "main/shell/post_frame.hpp"
#include "main/shell/project_ops.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_types.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/render/capture_render.hpp"
#include "pyrelith_simulator/setup/setup_camera.hpp"
#include "support/default_scene.hpp"
#include "support/export_scene.hpp"
#include "support/gl_harness.hpp"

#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

namespace ps = pyrelith_simulator;

constexpr int grid = 128;
constexpr int side = 256;
constexpr int frames = 12;


struct Bench_App {
    std::unique_ptr<pyrelith::App> app = std::make_unique<pyrelith::App>();
    std::string dir = (std::filesystem::temp_directory_path() / "pyrelith_export_bench").string();
    nodes::Node_Camera* camera = nullptr;
    nodes::Node_Render* render = nullptr;
    int64_t steps = 0;  // solver steps the last timed run took
    pyr_test::Export_Frames_Only stages;
    pyr_test::App_Graph_Builder builder{app.get()};

    Bench_App() {
        pyr_test::start_bench_app(*app);
        pyrelith::new_project_internal(*app, false);
        app->preferences.export_warn_on_overwrite = false;
        const pyr_test::Default_Scene scene = pyr_test::build_default_scene(builder);
        const graph::Integer count{double(grid)};
        scene.simulation->num_voxels = {count, count, count};
        scene.simulation->voxel_size = pyr_test::default_scene_voxel * pyr_test::default_scene_grid / grid;
        camera = builder.add<nodes::Node_Camera>();
        render = builder.add<nodes::Node_Render>();
        builder.link(camera, "Camera", render, "Camera");
        builder.link(scene.scene, "Scene", render, "Scene");
        render->directory = dir;
        render->filename = "bench_$(safename)";
        render->export_mode = nodes::Export_Image_Mode::Sequence;
        render->sizes.sprite_size = {{double(side)}, {double(side)}};
        render->unbounded_num_frames.value = frames;
        render->stride_frames.value = 1;
        render->rows[0]->dst.name = "beauty";
    }
    ~Bench_App() {
        pyrelith::export_cancel(*app);
        app->session.project.reset();
        app->gpu.simulator.reset();
        qam::fini(app->services.assets);
        qio::fini(app->services.files);
        qts::fini(app->services.tasks);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Seconds per frame of a whole export, until the last file has landed.
    double export_seconds(nodes::Exported_Image_File_Type type, nodes::EXR_Type exr) {
        render->file_type = type;
        render->exr_type = exr;
        graph::Node* list[] = {render};
        const auto start = std::chrono::steady_clock::now();
        pyrelith::export_init(*app, list, false, false, 0);
        while (app->export_session.state.running) {
            pyrelith::run_post_frame(*app, stages);
            if (app->export_session.state.render_nodes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        glFinish();
        steps = app->gpu.simulator->sim_ctx.steps;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
    }

    // Seconds per frame of the same steps, each followed by one capture
    // render of the export's size and nothing else.
    double baseline_seconds() {
        ps::Context& ctx = *app->gpu.simulator;
        ps::Texture_Swap_Chain chain = ps::make_texture_chain(ps::Texture_Name::External, ps::Internal_Texture_Format::RGBA16F, side, side, 0,
                                       true, ps::Texture_Addressing_Mode::Clamp, false, ps::Swap_Chain_Size::Triple);
        app->session.project->playing = true;
        app->session.simulation_request = pyrelith_simulator::Simulation_Request::Reset;
        // The step draws no viewport image, as during an export.
        app->session.project->viewport_tab = pyrelith::viewport_tab_export;
        const auto start = std::chrono::steady_clock::now();
        // The export steps once per frame after its reset: the baseline
        // resets and takes as many steps, each with its render.
        for (int pass = 0; pass == 0 || (ctx.sim_ctx.steps < frames && pass <= frames + 3); ++pass) {
            pyrelith::run_post_frame(*app, stages);
            ctx.sim_ctx.render_size = {side, side};
            ps::do_camera_setup(ctx, *camera, {float(side), float(side)}, {0.5f, 0.5f});
            ps::do_render_node_setup(ctx.sim_ctx, *render);
            std::swap(chain, ctx.textures[size_t(ps::Texture_Name::External)]);
            ps::render_image(ctx, ps::Texture_Name::External, nodes::Capture_Type::Render_Viewport,
                             nodes::Blend_Mode::Premultiplied_Alpha, false, 0, {0, 0, 0}, {float(side), float(side)},
                             {0.5f, 0.5f}, {side, side});
            std::swap(chain, ctx.textures[size_t(ps::Texture_Name::External)]);
        }
        glFinish();
        steps = ctx.sim_ctx.steps;
        app->session.project->playing = false;
        ps::delete_texture_chain(&chain);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
    }
};

Bench_App* bench_app() {
    static std::unique_ptr<Bench_App> a;
    if (!a) {
        std::string error;
        if (!pyr_test::gl_make_current(&error)) return nullptr;
        a = std::make_unique<Bench_App>();
        a->baseline_seconds();  // programs are built on first use: keep that out of the figures
    }
    return a.get();
}

double baseline = 0;

void report(benchmark::State& state, const char* what, double seconds, int64_t steps) {
    state.SetIterationTime(seconds);
    state.counters["frames_per_second"] = 1.0 / seconds;
    state.counters["steps"] = static_cast<double>(steps);
    if (baseline > 0 && seconds != baseline) {
        state.counters["overhead_percent"] = (seconds / baseline - 1.0) * 100.0;
        std::printf("%s: %.3f s per frame (%lld steps) against %.3f s for step + render alone: ratio %.2f\n", what,
                    seconds, static_cast<long long>(steps), baseline, seconds / baseline);
    }
}

void BM_StepAndRenderAlone(benchmark::State& state) {
    Bench_App* a = bench_app();
    if (!a) return state.SkipWithError("no OpenGL context");
    for (auto _ : state) {
        baseline = a->baseline_seconds();
        report(state, "step + render", baseline, a->steps);
    }
}
void BM_ExportPngSequence(benchmark::State& state) {
    Bench_App* a = bench_app();
    if (!a) return state.SkipWithError("no OpenGL context");
    for (auto _ : state) {
        const double seconds = a->export_seconds(nodes::Exported_Image_File_Type::Png, nodes::EXR_Type::Single_Layer);
        report(state, "PNG sequence", seconds, a->steps);
    }
}
void BM_ExportMultiLayerExr(benchmark::State& state) {
    Bench_App* a = bench_app();
    if (!a) return state.SkipWithError("no OpenGL context");
    for (auto _ : state) {
        const double seconds = a->export_seconds(nodes::Exported_Image_File_Type::Exr, nodes::EXR_Type::Multi_Layer);
        report(state, "multi-layer EXR", seconds, a->steps);
    }
}
BENCHMARK(BM_StepAndRenderAlone)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportPngSequence)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportMultiLayerExr)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
