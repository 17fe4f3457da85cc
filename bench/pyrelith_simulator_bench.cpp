// One full solver step on the GPU at 64³ and 128³, after ten warm-up frames of
// a small plume scene, against a plain copy kernel moving the same bytes.
//
// Printed per size: the step's median time over 20 runs (glFinish on both
// sides), the bytes a step moves by the model below, the achieved GB/s, the
// copy kernel's GB/s on the same bytes and the ratio step time / copy time,
// the figure the solver's memory traffic is tuned against. The split by
// phase is timed the same way; then the milliseconds per step (the
// application steps once a frame; the scene runs at the node's default
// timestep) beside the milliseconds per simulated second, and the split by pass: every GL scope of seven more steps, with
// glFinish at each scope boundary, as the median per step and the number of
// times a step opens it (the projection's sweeps, residuals and transfers per
// level, the injection's passes).
//
// The bytes model counts, per pass, the texels each grid point reads and
// writes once (halos and the cubic taps' reuse come from caches) times the
// bytes per texel of the textures involved, as their internal formats store
// them; multigrid levels count their own, smaller grids. Diffusion counts the
// blurs that fall due over the timed steps (the benchmark scene's temperature
// diffuses every step: three axis passes over the voxel data).
//
// With PYR_BENCH_STATE_DIR set, the solver step benchmark also writes the
// velocity, voxel data, pressure, divergence and injected divergence after
// the ten warm-up frames to "<dir>/<n>_<field>.f32" (every texel as four
// floats): a change that must not alter what the solver computes is checked
// by comparing these files before and after it.
//
// BM_ParticleStep adds a Particles Emitter whose one burst fills the pool
// with 100,000 long-lived, injecting particles, and times the particle
// phases of a step at 64³ the same way: injection into the grid, the
// per-step bookkeeping with spawning, compaction and physics, and the whole
// particle update as the step runs it.
//
// BM_LitRender times the viewport render sequence at 256 x 256 over the
// scene of a new project (a fire plume lit by a directional light that is
// also the sun of an atmosphere sky, a grid ground; the default box on a 64³
// or 128³ grid) after twenty steps, at the viewport's Medium preset and at
// the project's export quality, and then each pass on its own: volume
// ray-march, lighting and scattering, shape display, ground, sky and
// post-process. The march is set against its reference kernel
// (Raymarch_Reference): the same rays, empty-space skips, step length and
// filtered 3D taps per sample, without shading, integration or early ray
// termination; the ratio march / reference is what the march is tuned
// against, as the solver is against the copy kernel. One solver step of the
// same grid is timed beside it, the budget a viewport frame should keep to.
// The renders above repeat one state, as the viewport does while the camera
// or the shading changes over a paused simulation: they keep the lighting,
// the sky and the ground while their inputs are unchanged (the sky and
// ground lines of the table time the passes themselves). A frame while the simulation plays follows
// a step and computes the lighting anew; it is timed too, as the viewport
// draws the preset, with the lighting passes' own cost beside the cost of
// the check that keeps them.
// Last, every GL scope of five more renders, timed as the solver's passes
// are, shows which pass inside the lighting, the shapes or the ground costs,
// first for re-renders of one state, then for frames that each follow a step.

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/registry.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_types.hpp"
#include "pyrelith_simulator/frame/simulation_setup.hpp"
#include "pyrelith_simulator/frame/solver_step.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/shader_programs.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/particles/gpu_particles.hpp"
#include "pyrelith_simulator/particles/particles_passes.hpp"
#include "pyrelith_simulator/render/bloom.hpp"
#include "pyrelith_simulator/render/lighting.hpp"
#include "pyrelith_simulator/render/postprocess.hpp"
#include "pyrelith_simulator/render/raymarch.hpp"
#include "pyrelith_simulator/render/shape_display.hpp"
#include "pyrelith_simulator/render/sky_ground.hpp"
#include "pyrelith_simulator/render/stylisation.hpp"
#include "pyrelith_simulator/render/viewport_render.hpp"
#include "pyrelith_simulator/setup/projection_recipe.hpp"
#include "pyrelith_simulator/solver/advection.hpp"
#include "pyrelith_simulator/solver/diffusion.hpp"
#include "pyrelith_simulator/solver/projection.hpp"
#include "pyrelith_simulator/solver/vorticity.hpp"
#include "support/default_scene.hpp"
#include "quorvax_profiler/profiler.hpp"
#include "support/gl_harness.hpp"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace pyrelith_simulator;

// A graph of the application's node types with a simulator context of its
// own, stepped one frame at a time as the application does.
struct Bench_Graph {
    graph::Registry registry;
    std::unique_ptr<graph::Graph_Context> graph;
    std::unique_ptr<Context> ctx = std::make_unique<Context>();
    Simulation_Request request = Simulation_Request::None;
    Setup_Inputs inputs;
    Simulation_Setup setup;
    Solver_Passes passes;

    Bench_Graph() {
        nodes::registry_init(registry);
        graph = std::make_unique<graph::Graph_Context>(&registry);
        Context_Options options;
        options.compile_all_programs = false;
        init_context(*ctx, nullptr, options);
        inputs.graph = graph.get();
        inputs.request = &request;
        inputs.playing = true;
    }
    Bench_Graph(const Bench_Graph&) = delete;
    Bench_Graph& operator=(const Bench_Graph&) = delete;
    ~Bench_Graph() {
        ctx.reset();
        graph::delete_context(*graph);
        graph::registry_fini(registry);
    }

    template <class T>
    T* add() {
        T* node = graph::new_node<T>(registry);
        graph::add_node_without_selecting(*graph, node);
        node->on = true;
        return node;
    }
    void link(graph::Node* from, std::string_view output, graph::Node* to, std::string_view input) {
        graph::Output_Pin* out = nullptr;
        for (auto& pin : from->outputs)
            if (pin->info->label == output) out = pin.get();
        graph::Input_Pin* in = graph::find_input_pin_by_label(*to, input);
        if (out && in) graph::try_link_pin(registry, out, in, false);
    }
    // The set-up in `setup_mode` (what it prepares for), then a solver step.
    void frame(Draw_Mode setup_mode) {
        begin_change_hash(*ctx);
        do_simulation_setup(setup, inputs, *ctx, setup_mode);
        do_store_previous_state(*graph);
        finish_change_hash(*ctx, inputs.time);
        do_simulation(*ctx, Draw_Mode::No_Render, inputs.time, passes);
        inputs.time += 1.0 / 30.0;
    }
};

struct Scene : Bench_Graph {
    nodes::Node_Simulation* simulation_node = nullptr;
    nodes::Node_Shading* shading_node = nullptr;
    nodes::Node_Scene* scene_node = nullptr;

    // A hot sphere emitter low in an n³ grid of 0.1-unit voxels.
    explicit Scene(int n) {

        auto* scene = add<nodes::Node_Scene>();
        auto* simulation = add<nodes::Node_Simulation>();
        simulation_node = simulation;
        scene_node = scene;
        auto* shading = add<nodes::Node_Shading>();
        shading_node = shading;
        link(simulation, "Volume", scene, "Volume");
        link(shading, "Shading", scene, "Shading");
        simulation->voxel_size = 0.1;
        const graph::Integer count{static_cast<double>(n)};
        simulation->num_voxels = {count, count, count};
        simulation->zero_position_x = simulation->zero_position_y = simulation->zero_position_z =
            nodes::Zero_Positioning::Min;
        auto* emitter = add<nodes::Node_Emitter>();
        emitter->active = true;
        link(emitter, "Emitter", simulation, "Emitters");
        auto* sphere = add<nodes::Node_Shape_Primitive>();
        sphere->shape_active = true;
        sphere->type = nodes::Primitive_Emit_Type::Sphere;
        const double c = 0.05 * n;
        sphere->sphere_radius = sphere->previous_radius = 0.0125 * n;
        sphere->sphere_trace = false;
        sphere->transform = sphere->previous_transform = {{c, c, 0.5 * c}, {0.0, 0.0, 0.0}};
        link(sphere, "Shape", emitter, "Shapes");
    }

    // A particle emitter in a sphere at the grid's centre that releases
    // `burst` particles on the first frame and nothing after; they live far
    // longer than the benchmark runs and deposit into the grid.
    void add_particle_burst(int n, double burst) {
        auto* emitter = add<nodes::Node_Particles_Emitter>();
        emitter->part_emitter_active = false;
        emitter->part_emitter_burst = true;
        emitter->part_emission_burst_size = burst;
        emitter->part_emission_density = 100;
        emitter->particles_lifetime_limits = {20, 20};
        emitter->part_injection = true;
        link(emitter, "Particle Emitter", simulation_node, "Emitters");
        auto* sphere = add<nodes::Node_Shape_Primitive>();
        sphere->shape_active = true;
        sphere->type = nodes::Primitive_Emit_Type::Sphere;
        const double c = 0.05 * n;
        sphere->sphere_radius = sphere->previous_radius = 0.01 * n;
        sphere->sphere_trace = false;
        sphere->transform = sphere->previous_transform = {{c, c, c}, {0.0, 0.0, 0.0}};
        link(sphere, "Shape", emitter, "Shape");
    }
    void frame() { Bench_Graph::frame(Draw_Mode::No_Render); }
};

// Bytes of one texel of a chain's current texture as stored.
double texel_storage_bytes(const Context& ctx, Texture_Name name) {
    const Handle h = ctx.textures[static_cast<size_t>(name)].current_handle;
    GLint bits = 0;
    for (GLenum p : {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE, GL_TEXTURE_ALPHA_SIZE}) {
        GLint b = 0;
        glGetTextureLevelParameteriv(static_cast<GLuint>(h), 0, p, &b);
        bits += b;
    }
    return bits / 8.0;
}

struct Phase_Bytes {
    double advection = 0, diffusion = 0, vorticity = 0, projection = 0;
    double total() const { return advection + diffusion + vorticity + projection; }
};

// Diffusion over the next `steps` steps as do_diffusion will run them, per
// step: a blur whose variance falls due reads and writes its chain once per
// axis pass (three per blur, more blurs for a large variance); a step where
// nothing falls due moves nothing. The accumulators are left as they were.
double diffusion_bytes_per_step(Context& ctx, int steps = 20) {
    Simulation_Context& s = ctx.sim_ctx;
    const Diffusion_State saved = s.diffusion_state;
    auto blur = [&](Texture_Name name, const std::array<float, 4>& variance) {
        int32_t passes = 0;
        for (float v : variance) passes = std::max(passes, diffusion_pass_count(v));
        const Texture_Swap_Chain& c = ctx.textures[static_cast<size_t>(name)];
        const double texels = static_cast<double>(c.size[0]) * c.size[1] * std::max(c.size[2], 1);
        return passes * 3 * 2 * texels * texel_storage_bytes(ctx, name);
    };
    double bytes = 0;
    for (int i = 0; i < steps; ++i) {
        const Diffusion_Due due = diffusion_accumulate(s);
        bytes += blur(Texture_Name::Velocity, {due.velocity, due.velocity, due.velocity, due.velocity});
        bytes += blur(Texture_Name::Advection, due.voxel);
        if (s.upscaling != Upscaler_Setting::None && !s.fast_upscaler) {
            std::array<float, 4> v = due.voxel;
            const float u = s.upscaling == Upscaler_Setting::X2 ? 2.0f : s.upscaling == Upscaler_Setting::X3 ? 3.0f : 4.0f;
            for (float& c : v) c *= u * u;
            bytes += blur(Texture_Name::Advection_Upscaled, v);
        }
    }
    s.diffusion_state = saved;
    return bytes / steps;
}

Phase_Bytes step_bytes_model(Context& ctx) {
    using T = Texture_Name;
    const Simulation_Context& s = ctx.sim_ctx;
    const double n = static_cast<double>(s.num_voxels[0]) * s.num_voxels[1] * s.num_voxels[2];
    auto b = [&](T t) { return texel_storage_bytes(ctx, t); };
    const double v = b(T::Velocity), a = b(T::Advection), e = b(T::Extra_Divergence), o = b(T::Collision0);
    const double p = b(T::Pressure), d = b(T::Divergence);
    Phase_Bytes out;
    // Extrapolation (copy path away from colliders), advection, injection.
    out.advection = n * ((2 * a + o) + (2 * v + 2 * a) + (2 * v + 2 * a + e));
    out.diffusion = diffusion_bytes_per_step(ctx);
    if (s.vorticity > 0 || s.large_vorticity > 0) {
        // Reduction to the coarse grid, both vorticity fields, confinement.
        out.vorticity = n * (v + v / 64) + n * 2 * v + (n / 64) * 2 * v + n * (3 * v + a);
    }
    // Projection: hourglass passes, then per pass divergence, the
    // multigrid work, gradient and the pressure bookkeeping.
    const int64_t depth = multigrid_depth(s.num_voxels);
    auto level_points = [&](int64_t l) { return n / static_cast<double>(int64_t{1} << (3 * l)); };
    auto sweep = [&](int64_t l, int64_t count) { return count * level_points(l) * (2 * p + d + o); };
    // Each pass runs its share of the V-cycles and SOR sweeps (`multigrid_pass`).
    auto pass_bytes = [&](const Multigrid_Pass& work) {
        double multigrid = 0;
        for (int64_t c = 0; c < work.cycles; ++c) {
            for (int64_t l = 0; l < depth; ++l) {
                multigrid += sweep(l, l == 0 ? 1 : 2);
                multigrid += level_points(l) * (2 * p + d + o);                       // residual
                multigrid += level_points(l) * p + level_points(l + 1) * (d + p);      // restriction
            }
            multigrid += sweep(depth, s.solve_iterations);
            for (int64_t l = depth; l >= 1; --l) {
                multigrid += level_points(l) * p + level_points(l - 1) * 2 * p;        // prolongation
                multigrid += sweep(l - 1, l - 1 == 0 ? 1 : 2);
            }
        }
        multigrid += sweep(0, work.sor_iterations);
        multigrid += sweep(0, s.correction_iterations);
        return n * (v + e + d + p) + multigrid + n * (2 * v + p + o) + n * 2 * p;
    };
    const double hourglass = s.hourglass_filter_strength > 0 ? (s.hourglass_filter_strength > 100 ? 2 : 1) * n * 2 * v : 0;
    out.projection = hourglass + n * o;
    for (int64_t k = 0; k < projection_pass_count(s); ++k) out.projection += pass_bytes(multigrid_pass(s, k));
    return out;
}

double median_seconds(int runs, const std::function<void()>& work) {
    std::vector<double> t;
    t.reserve(static_cast<size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        glFinish();
        const auto start = std::chrono::steady_clock::now();
        work();
        glFinish();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Times the solver's GL scopes: each scope boundary waits for the GPU, so a
// scope's time is the work of its own passes. Scopes keep their nesting as a
// path; the table lists them in the order a step first opens them.
struct Pass_Timer {
    struct Entry {
        std::string path;
        int depth = 0;
        int64_t calls = 0;
        std::vector<double> seconds;      // per timed step
        std::vector<double> cpu_seconds;  // of every thread of the process
    };
    std::vector<Entry> entries;
    std::map<std::string, size_t, std::less<>> index;
    struct Open {
        std::string path;
        std::chrono::steady_clock::time_point start;
        double cpu_start;
    };
    std::vector<Open> open;

    static double process_cpu_seconds() {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    size_t step = 0;

    static void push(void* data, std::string_view name) {
        auto& t = *static_cast<Pass_Timer*>(data);
        std::string path = t.open.empty() ? std::string(name) : t.open.back().path + " / " + std::string(name);
        glFinish();
        t.open.push_back({std::move(path), std::chrono::steady_clock::now(), process_cpu_seconds()});
    }
    static void pop(void* data) {
        auto& t = *static_cast<Pass_Timer*>(data);
        if (t.open.empty()) return;
        glFinish();
        const Open& o = t.open.back();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - o.start).count();
        const double cpu = process_cpu_seconds() - o.cpu_start;
        auto it = t.index.find(o.path);
        if (it == t.index.end()) {
            it = t.index.emplace(o.path, t.entries.size()).first;
            t.entries.push_back({o.path, static_cast<int>(t.open.size()) - 1, 0, {}, {}});
        }
        Entry& e = t.entries[it->second];
        e.seconds.resize(t.step + 1, 0.0);
        e.cpu_seconds.resize(t.step + 1, 0.0);
        e.seconds[t.step] += s;
        e.cpu_seconds[t.step] += cpu;
        if (t.step == 0) ++e.calls;
        t.open.pop_back();
    }
};

// Per-scope medians of `steps` steps, printed as an indented table.
// One timer for every table: the profiler keeps the backend it was first
// initialised with.
Pass_Timer& pass_timer() {
    static Pass_Timer timer;
    return timer;
}

template <class Run>
void print_pass_split(int steps, const char* what, Run run) {
    Pass_Timer& timer = pass_timer();
    namespace qp = quorvax_profiler;
    if (!qp::g_state.initialised) {
        qp::Gpu_Backend backend = qp::gl_backend();
        backend.data = &timer;
        backend.push_debug_group = &Pass_Timer::push;
        backend.pop_debug_group = &Pass_Timer::pop;
        qp::init(0, backend);
    }
    timer = {};
    qp::set_flag(qp::DEBUG_GROUPS, true);
    for (int i = 0; i < steps; ++i, ++timer.step) run();
    qp::set_flag(qp::DEBUG_GROUPS, false);
    // The CPU time of all the driver's threads is the work a pass costs; it
    // moves less than the wall time when other programs share the machine.
    fmt::print("  per pass (median of {} {}, glFinish at every scope): wall, CPU of all threads, calls per {}\n", steps,
               what, what);
    for (Pass_Timer::Entry& e : timer.entries) {
        e.seconds.resize(static_cast<size_t>(steps), 0.0);
        e.cpu_seconds.resize(static_cast<size_t>(steps), 0.0);
        std::sort(e.seconds.begin(), e.seconds.end());
        std::sort(e.cpu_seconds.begin(), e.cpu_seconds.end());
        const std::string_view leaf = std::string_view(e.path).substr(e.path.rfind(" / ") == std::string::npos ? 0 : e.path.rfind(" / ") + 3);
        fmt::print("    {:>9.2f} ms {:>9.2f} ms {:>3}x  {:{}}{}\n", e.seconds[e.seconds.size() / 2] * 1e3,
                   e.cpu_seconds[e.cpu_seconds.size() / 2] * 1e3, e.calls, "", 2 * e.depth, leaf);
    }
}

void write_solver_state(const Context& ctx, int n) {
    const char* dir = std::getenv("PYR_BENCH_STATE_DIR");
    if (!dir || !*dir) return;
    const std::pair<Texture_Name, const char*> fields[] = {{Texture_Name::Velocity, "velocity"},
                                                           {Texture_Name::Advection, "voxels"},
                                                           {Texture_Name::Pressure, "pressure"},
                                                           {Texture_Name::Divergence, "divergence"},
                                                           {Texture_Name::Extra_Divergence, "extra_divergence"}};
    glFinish();
    for (const auto& [name, label] : fields) {
        const Texture_Swap_Chain& c = ctx.textures[static_cast<size_t>(name)];
        std::vector<float> texels(static_cast<size_t>(c.size[0]) * static_cast<size_t>(c.size[1]) *
                                  static_cast<size_t>(std::max(c.size[2], 1)) * 4);
        glGetTextureImage(static_cast<GLuint>(c.current_handle), 0, GL_RGBA, GL_FLOAT,
                          static_cast<GLsizei>(texels.size() * sizeof(float)), texels.data());
        const std::string path = fmt::format("{}/{}_{}.f32", dir, n, label);
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(texels.data(), sizeof(float), texels.size(), f);
            std::fclose(f);
        }
    }
}

void BM_SolverStep(benchmark::State& state) {
    std::string error;
    if (!pyr_test::gl_make_current(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int n = static_cast<int>(state.range(0));
    Scene scene(n);
    for (int i = 0; i < 10; ++i) scene.frame();
    Context& ctx = *scene.ctx;
    write_solver_state(ctx, n);

    const Phase_Bytes bytes = step_bytes_model(ctx);
    double step = 0;
    for (auto _ : state) {
        step = median_seconds(20, [&] { do_step(ctx); });
        state.SetIterationTime(step);
    }
    const float time = static_cast<float>(ctx.sim_ctx.simulation_time);
    const double advection = median_seconds(20, [&] { do_advect(ctx, time); });
    const double diffusion = median_seconds(20, [&] { do_diffusion(ctx); });
    const double vorticity = median_seconds(20, [&] { do_vorticity(ctx); });
    const double projection = median_seconds(20, [&] { do_projection(ctx); });

    // The copy kernel: the velocity volume copied texel for texel into the
    // chain's next texture, repeated until it moves the step's bytes.
    const Texture_Swap_Chain& velocity = ctx.textures[static_cast<size_t>(Texture_Name::Velocity)];
    const double copy_bytes_once = 2.0 * n * n * n * texel_storage_bytes(ctx, Texture_Name::Velocity);
    const int copies = std::max(1, static_cast<int>(bytes.total() / copy_bytes_once + 0.5));
    const double copy = median_seconds(20, [&] {
        for (int i = 0; i < copies; ++i) {
            texture_bind_texture(ctx, Texture_Name::Velocity, 0, 0);
            texture_bind_image(ctx, Texture_Name::Velocity, 0, 1);
            execute_compute(ctx, Program_Type::Copy, static_cast<uint32_t>(velocity.size[0]),
                            static_cast<uint32_t>(velocity.size[1]), static_cast<uint32_t>(velocity.size[2]), true);
        }
    });
    const double copy_moved = copies * copy_bytes_once;
    const double step_gbs = bytes.total() / step / 1e9;
    const double copy_gbs = copy_moved / copy / 1e9;
    const double ratio = step / (copy * bytes.total() / copy_moved);

    state.counters["step_ms"] = step * 1e3;
    state.counters["MB_per_step"] = bytes.total() / 1e6;
    state.counters["step_GBps"] = step_gbs;
    state.counters["copy_GBps"] = copy_gbs;
    state.counters["ratio_to_copy"] = ratio;
    fmt::print(
        "{}^3: step {:.2f} ms, {:.1f} MB/step, {:.2f} GB/s; copy {:.2f} GB/s; ratio {:.2f}\n"
        "  advection {:.2f} ms ({:.1f} MB), diffusion {:.2f} ms ({:.1f} MB), vorticity {:.2f} ms ({:.1f} MB), "
        "projection {:.2f} ms ({:.1f} MB)\n",
        n, step * 1e3, bytes.total() / 1e6, step_gbs, copy_gbs, ratio, advection * 1e3, bytes.advection / 1e6,
        diffusion * 1e3, bytes.diffusion / 1e6, vorticity * 1e3, bytes.vorticity / 1e6, projection * 1e3,
        bytes.projection / 1e6);
    // One step a frame: the application advances the simulation by one step
    // of 1 / timestep seconds per frame, the scene at the default timestep.
    // Other solvers are compared per simulated second, whatever their step.
    const double per_simulated_second = step * ctx.sim_ctx.timestep;
    state.counters["ms_per_simulated_second"] = per_simulated_second * 1e3;
    fmt::print("  {:.2f} ms per step (one step of 1/{:.0f} s), {:.0f} ms per simulated second\n", step * 1e3,
               ctx.sim_ctx.timestep, per_simulated_second * 1e3);
    print_pass_split(7, "steps", [&] { do_step(ctx); });
}
BENCHMARK(BM_SolverStep)->Arg(64)->Arg(128)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Live particles (positive lifetime) in the first `pool` slots of the pool.
int64_t live_particles(const Context& ctx) {
    const GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    std::vector<GPU_Particle> records(static_cast<size_t>(p.pool_size));
    glFinish();
    glGetNamedBufferSubData(p.ssbo, 0, static_cast<GLsizeiptr>(records.size() * sizeof(GPU_Particle)), records.data());
    return std::count_if(records.begin(), records.end(), [](const GPU_Particle& r) { return r.lifetime > 0; });
}

void BM_ParticleStep(benchmark::State& state) {
    std::string error;
    if (!pyr_test::gl_make_current(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int n = static_cast<int>(state.range(0));
    const int64_t wanted = state.range(1);
    Scene scene(n);
    scene.add_particle_burst(n, static_cast<double>(wanted));
    for (int i = 0; i < 10; ++i) scene.frame();
    Context& ctx = *scene.ctx;
    if (!ctx.sim_ctx.particles_data.has_particles) {
        state.SkipWithError("the scene has no particles");
        return;
    }
    const int64_t live_before = live_particles(ctx);

    // The particle update exactly as the step runs it after the projection.
    auto update = [&] {
        do_particles_cycle_bookkeeping(ctx);
        do_GPU_particles_spawn(ctx);
        do_particles_compaction(ctx);
        do_GPU_particles_physics(ctx);
    };
    double particles = 0;
    for (auto _ : state) {
        particles = median_seconds(20, update);
        state.SetIterationTime(particles);
    }
    const double injection = median_seconds(20, [&] { do_inject_particles(ctx); });
    const double spawn = median_seconds(20, [&] {
        do_particles_cycle_bookkeeping(ctx);
        do_GPU_particles_spawn(ctx);
    });
    const double compaction = median_seconds(20, [&] { do_particles_compaction(ctx); });
    const double physics = median_seconds(20, [&] { do_GPU_particles_physics(ctx); });
    const double step = median_seconds(20, [&] { do_step(ctx); });
    const int64_t live_after = live_particles(ctx);

    state.counters["live_particles"] = static_cast<double>(live_after);
    state.counters["particles_ms"] = particles * 1e3;
    state.counters["injection_ms"] = injection * 1e3;
    state.counters["step_ms"] = step * 1e3;
    fmt::print(
        "{}^3 with {} live particles ({} before timing, pool {} slots): particle update {:.2f} ms "
        "(bookkeeping+spawn {:.2f} ms, compaction {:.2f} ms, physics {:.2f} ms), injection {:.2f} ms; "
        "whole step {:.2f} ms\n",
        n, live_after, live_before, ctx.gpu_particles_ctx.pool_size, particles * 1e3, spawn * 1e3,
        compaction * 1e3, physics * 1e3, injection * 1e3, step * 1e3);
}
BENCHMARK(BM_ParticleStep)->Args({64, 100000})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The scene of a new project (support/default_scene.hpp) in a graph of its own.
struct Default_Project : Bench_Graph {
    nodes::Node_Camera* camera = nullptr;

    Default_Project(int side, int grid, const pyrelith::Render_Quality_Settings& quality) {
        camera = graph::new_node<nodes::Node_Camera>(registry);
        nodes::camera_update(*camera);
        inputs.default_camera = camera;
        inputs.viewport_size = {side, side};
        inputs.overlay_size = {side, side};
        pyr_test::use_quality(inputs, quality);
        const pyr_test::Default_Scene s = pyr_test::build_default_scene(*this);
        s.emitter->simple_smoke_rate = 1000;  // as the end-to-end image
        // The same box at another resolution.
        const graph::Integer count{static_cast<double>(grid)};
        s.simulation->num_voxels = {count, count, count};
        s.simulation->voxel_size = pyr_test::default_scene_voxel * pyr_test::default_scene_grid / grid;
    }
    ~Default_Project() { graph::delete_node(camera); }
    void frame() { Bench_Graph::frame(Draw_Mode::Raytracer); }
};

void BM_LitRender(benchmark::State& state) {
    std::string error;
    if (!pyr_test::gl_make_current(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int side = static_cast<int>(state.range(0));
    const bool export_quality = state.range(1) != 0;
    const pyrelith::Render_Quality_Settings quality =
        export_quality ? pyrelith::default_export_quality()
                       : pyrelith::VIEWPORT_QUALITY_PRESETS[static_cast<size_t>(pyrelith::Render_Quality_Preset_Type::Medium)];
    const int grid = static_cast<int>(state.range(2));
    Default_Project project(side, grid, quality);
    Context& ctx = *project.ctx;
    for (int i = 0; i <= 20; ++i) project.frame();  // a hard reset, then the plume of the end-to-end image
    const Simulation_Context& sim = ctx.sim_ctx;
    if (!ctx.shading_ctx.has_skybox || !ctx.shading_ctx.has_ground || sim.render_size[0] != side) {
        state.SkipWithError("the lit scene did not set up");
        return;
    }
    // Every column in one frame, as an export draws it.
    ctx.sim_ctx.vp_checkerboard_rendering = false;
    do_render(ctx, Draw_Mode::Raytracer);  // sizes the targets and builds the programs

    double render = 0;
    for (auto _ : state) {
        render = median_seconds(5, [&] { do_render(ctx, Draw_Mode::Raytracer); });
        state.SetIterationTime(render);
    }
    // The viewport draws the preset as it is set: with checkerboard rendering
    // (Medium) it traces half the columns per frame and repairs the others.
    double viewport_render = render;
    if (quality.checkerboard_rendering) {
        ctx.sim_ctx.vp_checkerboard_rendering = true;
        viewport_render = median_seconds(5, [&] { do_render(ctx, Draw_Mode::Raytracer); });
        ctx.sim_ctx.vp_checkerboard_rendering = false;
    }

    // The passes of the viewport sequence one by one, on the state the
    // renders above left.
    using N = Texture_Name;
    Texture_Swap_Chain& image = ctx.textures[static_cast<size_t>(N::Render)];
    Texture_Swap_Chain& final_image = ctx.textures[static_cast<size_t>(N::Render_Final)];
    const std::array<float, 2> size{static_cast<float>(side), static_cast<float>(side)};
    const std::array<float, 2> centre{0.5f, 0.5f};
    // The passes themselves, then the check that finds their inputs unchanged
    // and keeps their result (a re-render of an unchanged volume).
    ctx.lighting_reuse.enabled = false;
    const double lighting = median_seconds(5, [&] { do_lighting_and_scattering(ctx, {}); });
    ctx.lighting_reuse.enabled = true;
    do_lighting_and_scattering(ctx, {});
    const double lighting_kept = median_seconds(5, [&] { do_lighting_and_scattering(ctx, {}); });
    const double sky = median_seconds(5, [&] { do_raymarch_skybox(ctx, N::Render, 0, false); });
    const double ground = median_seconds(5, [&] { do_raymarch_ground(ctx, N::Render, 0, 0, false, Ground_Normal); });
    const double shapes = median_seconds(5, [&] {
        do_preraymarch_sdf(ctx);
        Raymarch_SDF_Options o;
        o.render_emissive = o.render_scattering = 1.0f;
        if (const std::optional<Program_Type> p = viewport_sdf_program(ctx.sim_ctx)) do_raymarch_sdf(ctx, *p, N::Render, 0, 1, o);
    });
    const auto march_with = [&](Program_Type program) {
        return median_seconds(1, [&] {
            if (ctx.sim_ctx.raymarch_accelerator) do_preraymarch_volume(ctx);
            do_raymarch_volume(ctx, program, &image, 1, 0, 0, size, centre, 0.0f, 1.0f, 0.0f, {0, 0, 0, 0}, 1.0f,
                               1.0f, false, 1.0f, 0.0f, false, true, false, false);
        });
    };
    // March and reference in turn, so both meet the same load on a shared
    // machine; the ratio is the median of the pairs' ratios. Both trace every
    // column: the viewport render above left the checkerboard switched on in
    // the march's uniforms.
    raymarch_overrides_for_frame(ctx.sim_ctx.uniforms_raymarch, false, false);
    std::array<double, 5> marches{}, references{}, ratios{};
    for (size_t i = 0; i < marches.size(); ++i) {
        marches[i] = march_with(viewport_raymarch_program(ctx.sim_ctx, false));
        references[i] = march_with(Program_Type::Raymarch_Reference);
        ratios[i] = marches[i] / references[i];
    }
    const auto median = [](auto v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double march = median(marches), reference = median(references), ratio = median(ratios);
    const double step = median_seconds(5, [&] { do_step(ctx); });
    // A frame while the simulation plays: each render follows a step, so the
    // lighting is computed anew. Drawn as the viewport draws the preset. The
    // frame's set-up moves the clock and the checkerboard's columns with
    // each step, as the application's does.
    const auto play_step = [&] {
        do_step(ctx);
        Simulation_Context& s = ctx.sim_ctx;
        s.steps += 1;
        s.simulation_time += 1.0 / static_cast<double>(s.timestep);
        advance_frame_oddness(s);
    };
    // Each frame is paired with the step before it, so both meet the same
    // load; the frame's cost in steps is the median of the pairs' ratios.
    ctx.sim_ctx.vp_checkerboard_rendering = quality.checkerboard_rendering;
    std::array<double, 9> playing_frames{}, playing_steps{}, playing_ratios{};
    for (size_t i = 0; i < playing_frames.size(); ++i) {
        playing_steps[i] = median_seconds(1, [&] {
            play_step();
            glFinish();
        });
        playing_frames[i] = median_seconds(1, [&] { do_render(ctx, Draw_Mode::Raytracer); });
        playing_ratios[i] = playing_frames[i] / playing_steps[i];
    }
    ctx.sim_ctx.vp_checkerboard_rendering = false;
    const double playing = median(playing_frames), playing_step = median(playing_steps);
    const double playing_ratio = median(playing_ratios);
    const double post = median_seconds(5, [&] {
        do_bloom(ctx, image, 0);
        do_raymarch_postprocess(ctx, image, 0, final_image, false, size, centre);
        do_raymarch_sdf_postprocess(ctx, final_image, 0, 1, false, false);
        do_raymarch_postprocess_extra(ctx, final_image, ctx.textures[static_cast<size_t>(N::Render_Extra)]);
        do_raymarch_postprocess_secondary(ctx, final_image, true);
    });
    state.counters["render_ms"] = render * 1e3;
    state.counters["viewport_render_ms"] = viewport_render * 1e3;
    state.counters["march_ms"] = march * 1e3;
    state.counters["reference_ms"] = reference * 1e3;
    state.counters["march_to_reference"] = ratio;
    state.counters["step_ms"] = step * 1e3;
    state.counters["lighting_ms"] = lighting * 1e3;
    state.counters["lighting_kept_ms"] = lighting_kept * 1e3;
    state.counters["playing_render_ms"] = playing * 1e3;
    state.counters["playing_step_ms"] = playing_step * 1e3;
    state.counters["playing_to_step"] = playing_ratio;
    state.counters["shapes_ms"] = shapes * 1e3;
    state.counters["ground_ms"] = ground * 1e3;
    state.counters["sky_ms"] = sky * 1e3;
    state.counters["post_ms"] = post * 1e3;
    fmt::print("lit render of the default scene at {}x{} over {}^3, {}: {:.1f} ms (one solver step {:.1f} ms)\n"
               "  as the viewport draws the preset (checkerboard {}): {:.1f} ms; after a solver step (lighting "
               "computed anew): {:.1f} ms, {:.2f} of the step before it\n"
               "  march {:.1f} ms, reference kernel {:.1f} ms, ratio {:.2f}\n"
               "  lighting and scattering kept while their inputs are unchanged: {:.1f} ms (computed {:.1f} ms)\n"
               "  | pass | ms | share |\n",
               side, side, grid, export_quality ? "export quality" : "Medium preset", render * 1e3, step * 1e3,
               quality.checkerboard_rendering ? "on" : "off", viewport_render * 1e3, playing * 1e3, playing_ratio, march * 1e3,
               reference * 1e3, ratio, lighting_kept * 1e3, lighting * 1e3);
    const std::pair<const char*, double> passes[] = {{"ray-march", march},     {"lighting and scattering", lighting},
                                                     {"shape display", shapes}, {"ground", ground},
                                                     {"sky", sky},             {"post-process", post}};
    for (const auto& [name, seconds] : passes)
        fmt::print("  | {} | {:.1f} | {:.0f} % |\n", name, seconds * 1e3, 100 * seconds / render);
    print_pass_split(5, "renders", [&] { do_render(ctx, Draw_Mode::Raytracer); });
    // The same split for frames that follow a step, drawn as the viewport
    // draws the preset; the step itself is left out of the table.
    ctx.sim_ctx.vp_checkerboard_rendering = quality.checkerboard_rendering;
    print_pass_split(5, "frames after a step", [&] {
        quorvax_profiler::set_flag(quorvax_profiler::DEBUG_GROUPS, false);
        play_step();
        glFinish();
        quorvax_profiler::set_flag(quorvax_profiler::DEBUG_GROUPS, true);
        do_render(ctx, Draw_Mode::Raytracer);
    });
    ctx.sim_ctx.vp_checkerboard_rendering = false;
}
BENCHMARK(BM_LitRender)
    ->ArgNames({"side", "export", "grid"})
    ->Args({256, 0, 64})
    ->Args({256, 1, 64})
    ->Args({256, 0, 128})
    ->Args({256, 1, 128})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
