// The Timeline panel's frame over 200 keyed lanes of 50 keys each, every
// row expanded, on the null renderer backend with the real fonts: the rows,
// their toggles and value cells, every key button, the keys area and the
// playhead, but no GPU. Goal: under 3 ms of CPU per frame.
//
// BM_TimelinePanelFrame is the whole panel (transport, ruler and lanes);
// BM_TimelineLanesFrame the lanes area alone. BM_TimelinePanelAtHugeTimestep
// and BM_FrameRegionDetailOfTenMillionFrames draw hostile values: their goal
// is the cost of the same view on ordinary values.

#include "frame_driver.hpp"

#include "curve/curve.hpp"
#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "main/editor/timeline/timeline.hpp"
#include "main/editor/editor_panels.hpp"
#include "main/shell/app.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_types.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/builtin_fonts.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

// Allocations counted while frames are timed: the rows' lists keep their
// storage, so a steady frame should make none.
namespace {
std::atomic<int64_t> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int lane_count = 200;
constexpr int keys_per_lane = 50;

struct Bench_Timeline {
    std::unique_ptr<pyrelith::App> app = std::make_unique<pyrelith::App>();
    qui_test::Frame_Driver d{1600, 1000};
    int lanes = 0;

    Bench_Timeline() {
        qts::init(app->services.tasks, {});
        qio::init(app->services.files, &app->services.tasks);
        qam::init(app->services.assets, &app->services.tasks, &app->services.files);
        nodes::registry_init(app->services.registry);
        app->services.node_ui_registry = pyrelith::build_node_ui_registry(app->services.registry);
        app->loop.clock = {[] { return 0.0; }, [](double) {}};
        pyrelith::new_project_internal(*app, false);
        app->session.project->playing = false;
        graph::Graph_Context& g = *app->session.project->graph;
        for (graph::Node* n : g.nodes) graph::delete_node(n);
        g.nodes.clear();

        // Nodes of one type, each with its number parameters automated until
        // there are 200 lanes; keys every 0.1 s with a wave of values.
        const graph::Type_Id type = app->services.registry.node_string_type_map.at("Node_Shape_Primitive");
        while (lanes < lane_count) {
            graph::Node* n = graph::new_node(app->services.registry, type);
            graph::add_node_without_selecting(g, n);
            int on_node = 0;
            for (int64_t p = 0; p < n->info->parameter_count && lanes < lane_count && on_node < 10; ++p) {
                if (n->info->parameters[size_t(p)].kind != graph::Value_Kind::F64 ||
                    n->info->parameters[size_t(p)].no_override)
                    continue;
                graph::add_parameter_automation(*n, p);
                graph::Lane& lane = n->parameter_automation.at(p).lanes[0];
                for (int k = 0; k < keys_per_lane; ++k)
                    curve::add_key_to_array(lane.keys, false, 0.1 * k, 0.5 + 0.4 * ((k % 7) - 3) / 3.0);
                lane.visible = true;
                ++lanes;
                ++on_node;
            }
        }

        qui::Context& ctx = d.ui();
        qui_renderer::load_style_fonts(ctx.renderer, ctx.style);
        ctx.default_style = ctx.style;
        ctx.check_duplicate_ids = false;
    }
    ~Bench_Timeline() {
        app->session.project.reset();
        qam::fini(app->services.assets);
        qio::fini(app->services.files);
        qts::fini(app->services.tasks);
    }
};

template <class Draw, class Setup = void (*)(pyrelith::App&)>
void run(benchmark::State& state, Draw draw, Setup setup = [](pyrelith::App&) {}) {
    Bench_Timeline b;
    setup(*b.app);
    const auto frame = [&] {
        b.d.frame([&](qui::Context& c) {
            qui::push_layout(c, {0, 0, 1600, 1000});
            qui::layout(c, {qui::Unit(0)}, {qui::Unit(0)}, true);
            draw(c, *b.app);
            qui::pop_layout(c);
        });
    };
    // The pointer over a lane, away from the keys' buttons.
    b.d.move(900, 300);
    for (int i = 0; i < 5; ++i) frame();
    const int64_t before = allocations.load();
    int64_t frames = 0;
    for (auto _ : state) {
        frame();
        ++frames;
    }
    state.counters["allocs_per_frame"] = double(allocations.load() - before) / double(std::max<int64_t>(frames, 1));
    state.counters["lanes"] = double(b.lanes);
    state.counters["keys"] = double(b.lanes * keys_per_lane);
}

void BM_TimelinePanelFrame(benchmark::State& state) {
    run(state, [](qui::Context& c, pyrelith::App& app) {
        pyrelith::Timeline_View view = pyrelith::build_timeline_view(app);
        pyrelith::ui_timeline(c, view);
    });
}
BENCHMARK(BM_TimelinePanelFrame)->Unit(benchmark::kMillisecond);

void BM_TimelineLanesFrame(benchmark::State& state) {
    run(state, [](qui::Context& c, pyrelith::App& app) {
        pyrelith::Timeline_View view = pyrelith::build_timeline_view(app);
        pyrelith::ui_timeline_main(c, view);
    });
}
BENCHMARK(BM_TimelineLanesFrame)->Unit(benchmark::kMillisecond);

// Hostile values: each of these once cost a frame in proportion to a stored
// number (0.58 s at a timestep of 10^8, 63 ms for 10^7 frame ticks, 0.6 s
// for a 1 x 10^6 flipbook). Drawing is now bounded by what is shown, so each
// should cost about what the same view costs on ordinary values.

// The whole panel, ruler in frames, at a simulation rate of 10^9 steps per
// second (a frame 1.4e-7 pixels wide): the value a bounds override and
// automation can still put in the field past its limit.
void BM_TimelinePanelAtHugeTimestep(benchmark::State& state) {
    run(
        state,
        [](qui::Context& c, pyrelith::App& app) {
            pyrelith::Timeline_View view = pyrelith::build_timeline_view(app);
            pyrelith::ui_timeline(c, view);
        },
        [](pyrelith::App& app) {
            auto* sim = graph::new_node<nodes::Node_Simulation>(app.services.registry);
            sim->timestep = 1e9;
            graph::add_node_without_selecting(*app.session.project->graph, sim);
            app.preferences.use_frame_units = true;
        });
}
BENCHMARK(BM_TimelinePanelAtHugeTimestep)->Unit(benchmark::kMillisecond);

// One frame-region row in its detail view over ten million frames.
void BM_FrameRegionDetailOfTenMillionFrames(benchmark::State& state) {
    static double first = 0, frames = 1e7, stride = 1;
    run(state, [](qui::Context& c, pyrelith::App& app) {
        qui::push_layout(c, {0, 0, 1600, 200});
        qui::layout(c, {qui::Unit(pyrelith::timeline_name_column_width)}, {qui::Unit(qui::Size_Id::Height)}, true);
        qui::push_id_string(c, "region");
        qui::set_state(c, qui::get_id_string(c, "#region_state_id"), qui::Basic::of_bool(true));
        pyrelith::Timeline_View view = pyrelith::build_timeline_view(app);
        pyrelith::ui_timeline_curve_export_node(c, view, nullptr, {&first, &frames, &stride, 0});
        qui::pop_id(c);
        qui::pop_layout(c);
    });
}
BENCHMARK(BM_FrameRegionDetailOfTenMillionFrames)->Unit(benchmark::kMillisecond);

}  // namespace
