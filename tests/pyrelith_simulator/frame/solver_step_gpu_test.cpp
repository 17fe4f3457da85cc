// Whole solver steps on llvmpipe: a 64³ plume scene built as a node graph goes
// through the per-frame set-up and the frame driver with the solver's passes,
// and a 32³ blob at rest keeps its mass over fifty steps. The projection is
// checked through whole steps of set flows: the divergence it leaves, the
// mirror symmetry of a rising bubble, the mass a closed swirl carries. The
// graph's extremes (time steps from 0.01 to 300 Hz, typed vorticity and wind
// far past their sliders, a NaN voxel) run without a crash and recover.

#include "gpu_fixture.hpp"
#include "setup_gpu_fixture.hpp"

#include "nodes/node_emitter.hpp"
#include "nodes/node_shapes.hpp"
#include "pyrelith_simulator/frame/solver_step.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace solver_step_gpu_test {

class Solver_Step_Gpu : public setup_test::Setup_Gpu_Fixture {
protected:
    void SetUp() override {
        Setup_Gpu_Fixture::SetUp();
        inputs.playing = true;
    }

    // An n³ grid of 0.1-unit voxels with its origin at the box's low corner.
    void grid_scene(int n) {
        basic_scene();
        simulation->voxel_size = 0.1;
        const graph::Integer count{static_cast<double>(n)};
        simulation->num_voxels = {count, count, count};
        simulation->zero_position_x = simulation->zero_position_y = simulation->zero_position_z =
            nodes::Zero_Positioning::Min;
        simulation->timestep = 30;
    }

    // An n³ grid with one emitter of default settings: a sphere a quarter of
    // the box's width across, centred, a quarter of the way up.
    void emitter_scene(int n) {
        grid_scene(n);
        auto* emitter = add<nodes::Node_Emitter>();
        emitter->active = true;
        link(emitter, "Emitter", simulation, "Emitters");
        auto* sphere = add<nodes::Node_Shape_Primitive>();
        sphere->shape_active = true;
        sphere->type = nodes::Primitive_Emit_Type::Sphere;
        sphere->sphere_radius = sphere->previous_radius = n * 0.0125;
        sphere->sphere_trace = false;
        sphere->transform = sphere->previous_transform = {{n * 0.05, n * 0.05, n * 0.025}, {0, 0, 0}};
        link(sphere, "Shape", emitter, "Shapes");
    }

    // One frame as the application runs it.
    void frame(Solver_Passes& passes) {
        begin_change_hash(*ctx);
        ASSERT_TRUE(run(Draw_Mode::No_Render));
        do_store_previous_state(context);
        finish_change_hash(*ctx, inputs.time);
        do_simulation(*ctx, Draw_Mode::No_Render, inputs.time, passes);
        inputs.time += 1.0 / 30.0;
    }

    std::vector<float> read_rgba(Texture_Name name) {
        glFinish();
        return pyr_test::read_volume_rgba(*ctx, name);
    }
    void put_rgba(Texture_Name name, const std::vector<float>& rgba) {
        const Texture_Swap_Chain& c = ctx->textures[static_cast<size_t>(name)];
        glTextureSubImage3D(static_cast<GLuint>(c.current_handle), 0, 0, 0, 0, c.size[0], c.size[1], c.size[2],
                            GL_RGBA, GL_FLOAT, rgba.data());
    }

    // An n³ grid sized by one frame, then settings under which nothing adds,
    // removes or moves smoke but the velocity the test sets: no dissipation,
    // weight, buoyancy, mask, wind, diffusion or vorticity.
    void quiet_grid(int n) {
        grid_scene(n);
        Solver_Passes passes;
        frame(passes);  // the first frame hard-resets and sizes the volumes
        quiet();
    }
    // Nothing adds, removes or pushes smoke: no dissipation, weight,
    // buoyancy, mask, wind, shredding, cooling or vorticity. Diffusion stays.
    void no_sources_or_forces() {
        Simulation_Context& sim = ctx->sim_ctx;
        auto& u = sim.advection_uniforms.sim;
        u.smoke_dissipation = 0;
        u.smoke_dissipation_rate = 1;
        u.smoke_weight = u.buoyancy = u.fuel_weight = 0;
        u.mask_intensity = 0;
        u.wind_speed = u.wind_chaos = 0;
        u.shredding_intensity = 0;
        u.temperature_cooling = 1;
        sim.vorticity = sim.large_vorticity = 0;
        sim.vorticles_active = false;
    }
    void quiet() {
        no_sources_or_forces();
        auto& u = ctx->sim_ctx.advection_uniforms.sim;
        u.force_diffusion = u.temperature_diffusion = u.smoke_diffusion = u.fuel_diffusion = u.flames_diffusion = 0;
        const std::array<float, 4> zero{0, 0, 0, 0};
        for (Texture_Name t : {Texture_Name::Velocity, Texture_Name::Advection, Texture_Name::Pressure})
            glClearTexImage(static_cast<GLuint>(ctx->textures[static_cast<size_t>(t)].current_handle), 0, GL_RGBA,
                            GL_FLOAT, zero.data());
    }
    void close_the_box() {
        Simulation_Context& sim = ctx->sim_ctx;
        sim.blocking_floor = sim.blocking_ceiling = sim.blocking_minus_x = sim.blocking_plus_x =
            sim.blocking_minus_y = sim.blocking_plus_y = true;
    }
};

size_t texel(int n, int x, int y, int z) { return ((static_cast<size_t>(z) * n + y) * n + x) * 4; }

// A smooth flow around the box's centre, fading out within a few voxels of
// the walls: a swirl about z plus, with `source` > 0, an outflow from the
// centre whose divergence the projection has to take out. `speed` is the
// largest velocity (about a voxel per step at 0.3 and 30 Hz).
std::vector<float> swirl(int n, float speed, float source) {
    std::vector<float> v(static_cast<size_t>(n) * n * n * 4, 0.0f);
    const double c = n / 2.0, width = n / 6.0;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const double rx = x + 0.5 - c, ry = y + 0.5 - c, rz = z + 0.5 - c;
                const double g = std::exp(-(rx * rx + ry * ry + rz * rz) / (2 * width * width)) / width;
                const size_t i = texel(n, x, y, z);
                v[i + 0] = static_cast<float>(speed * g * (-ry + source * rx));
                v[i + 1] = static_cast<float>(speed * g * (rx + source * ry));
                v[i + 2] = static_cast<float>(speed * g * source * rz);
            }
    return v;
}

// Root mean square of the divergence the projection sees at the inner corner
// points: per axis the difference of the 4 cells on either side, halved.
double rms_divergence(const std::vector<float>& v, int n) {
    double sum = 0;
    int64_t count = 0;
    for (int z = 1; z < n; ++z)
        for (int y = 1; y < n; ++y)
            for (int x = 1; x < n; ++x) {
                double d = 0;
                for (int k = 0; k < 8; ++k) {
                    const int e[3] = {k & 1, (k >> 1) & 1, k >> 2};
                    const size_t i = texel(n, x - 1 + e[0], y - 1 + e[1], z - 1 + e[2]);
                    for (int a = 0; a < 3; ++a) d += (2 * e[a] - 1) * static_cast<double>(v[i + a]);
                }
                sum += (0.25 * d) * (0.25 * d);
                ++count;
            }
    return std::sqrt(sum / static_cast<double>(count));
}

double max_abs(const std::vector<float>& v) {
    double m = 0;
    for (float f : v) m = std::max(m, static_cast<double>(std::abs(f)));
    return m;
}

bool all_finite(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); });
}

struct Moments {
    double mass = 0;
    std::array<double, 3> centroid{};
    bool finite = true;
};

// Mass and centroid (in voxels) of channel `c` of an n³ RGBA volume.
Moments moments(const std::vector<float>& rgba, int n, int c) {
    Moments m;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const size_t i = ((static_cast<size_t>(z) * n + y) * n + x) * 4;
                for (int k = 0; k < 4; ++k) m.finite = m.finite && std::isfinite(rgba[i + k]);
                const double v = rgba[i + c];
                m.mass += v;
                m.centroid[0] += v * (x + 0.5);
                m.centroid[1] += v * (y + 0.5);
                m.centroid[2] += v * (z + 0.5);
            }
    if (m.mass > 0)
        for (double& c3 : m.centroid) c3 /= m.mass;
    return m;
}

TEST_F(Solver_Step_Gpu, HotSmokeFromACentredEmitterRisesAndStaysCentred) {
    emitter_scene(64);

    Solver_Passes passes;
    for (int i = 0; i < 8; ++i) frame(passes);

    const Simulation_Context& sim = ctx->sim_ctx;
    ASSERT_EQ(sim.num_voxels, (i64x3{64, 64, 64}));
    EXPECT_GT(sim.steps, 5);
    const std::vector<float> data = read_rgba(Texture_Name::Advection);
    const Moments smoke = moments(data, 64, 0);
    const Moments heat = moments(data, 64, 1);
    ASSERT_TRUE(smoke.finite);
    ASSERT_GT(smoke.mass + heat.mass, 1.0);
    const Moments& m = smoke.mass > 0 ? smoke : heat;
    // The emitter sits at (32, 32, 16) voxels: the plume keeps to its axis and
    // hot gas rises above it.
    EXPECT_NEAR(m.centroid[0], 32.0, 0.5);
    EXPECT_NEAR(m.centroid[1], 32.0, 0.5);
    EXPECT_GT(m.centroid[2], 16.0);
    const Moments velocity_up = moments(read_rgba(Texture_Name::Velocity), 64, 2);
    EXPECT_TRUE(velocity_up.finite);
    EXPECT_GT(velocity_up.mass, 0.0);
}

// The host's yield, counted: it asks the step to stop at its `stop_at`-th call.
namespace counted_yield {
int calls = 0;
int stop_at = 0;
bool yield() { return ++calls < stop_at; }
}  // namespace counted_yield

// A step the host asks to stop at a yield (the run ends) returns there:
// no later yield is asked, and asked at its first one, the frame leaves the
// simulation exactly as it was, however much was left to do. A whole step
// of the same scene yields many times and moves the smoke.
TEST_F(Solver_Step_Gpu, AStepAskedToStopAtAYieldReturnsThereAndDoesNoMore) {
    emitter_scene(16);
    Solver_Passes passes;
    ctx->yield = counted_yield::yield;
    counted_yield::stop_at = std::numeric_limits<int>::max();
    for (int i = 0; i < 3; ++i) frame(passes);
    const auto state = [&] { return std::array{read_rgba(Texture_Name::Velocity), read_rgba(Texture_Name::Advection)}; };

    const auto before_whole = state();
    counted_yield::calls = 0;
    frame(passes);
    const int whole = counted_yield::calls;
    EXPECT_GE(whole, 6) << "the step's phases and the projection's iterations yield";
    EXPECT_FALSE(ctx->stopping);
    EXPECT_NE(state(), before_whole) << "a whole step moves the smoke";

    for (const int stop_at : {1, whole / 2}) {
        SCOPED_TRACE(stop_at);
        const auto before = state();
        ctx->stopping = false;  // as the host does when a frame's step begins
        counted_yield::calls = 0;
        counted_yield::stop_at = stop_at;
        frame(passes);
        EXPECT_EQ(counted_yield::calls, stop_at) << "no yield after the one that asked to stop";
        EXPECT_TRUE(ctx->stopping);
        if (stop_at == 1) {
            EXPECT_EQ(state(), before) << "nothing of the step ran";
        }
    }
    ctx->stopping = false;
    ctx->yield = nullptr;
}

// A program built on first use is built in the middle of a frame, with
// another program current and the pass's textures bound. Frames run on such
// a context end with the same bits as the same frames on a context whose
// programs were all built before the first frame, and that one builds
// nothing more on the way.
TEST_F(Solver_Step_Gpu, ProgramsBuiltOnFirstUseComputeWhatProgramsBuiltAtStartUpDo) {
    emitter_scene(16);
    auto run_frames = [&] {
        Solver_Passes passes;
        for (int i = 0; i < 4; ++i) frame(passes);
        return std::array{read_rgba(Texture_Name::Velocity), read_rgba(Texture_Name::Advection)};
    };
    auto built = [&] {
        std::vector<Program_Type> list;
        for (size_t i = 0; i < program_type_count; ++i)
            if (program_handle(ctx->programs[i]) != 0) list.push_back(static_cast<Program_Type>(i));
        return list;
    };
    ASSERT_TRUE(built().size() <= 2u) << "only the pool resets' programs are built with the context";
    const auto on_first_use = run_frames();
    const std::vector<Program_Type> used = built();
    ASSERT_GT(used.size(), 20u);

    ctx = std::make_unique<Context>();
    Context_Options options;
    options.max_buffer_bytes = 1 << 16;
    init_context(*ctx, nullptr, options);
    ASSERT_TRUE(compile_programs(*ctx, ctx->limits.parallel_shader_compile, used));
    setup = {};
    inputs.time = 0;
    const auto built_first = run_frames();
    EXPECT_EQ(built(), used);
    ASSERT_EQ(built_first[0].size(), on_first_use[0].size());
    for (size_t f = 0; f < 2; ++f)
        EXPECT_EQ(std::memcmp(built_first[f].data(), on_first_use[f].data(), built_first[f].size() * sizeof(float)), 0)
            << (f == 0 ? "velocity" : "voxel data");
}

TEST_F(Solver_Step_Gpu, StillSmokeKeepsItsMassOverFiftySteps) {
    grid_scene(32);
    Solver_Passes passes;
    frame(passes);  // the first frame hard-resets and sizes the volumes

    // A blob of smoke at rest, nothing that adds, removes or moves it.
    no_sources_or_forces();
    std::vector<float> blob(32 * 32 * 32 * 4, 0.0f);
    for (int z = 10; z < 22; ++z)
        for (int y = 10; y < 22; ++y)
            for (int x = 10; x < 22; ++x) blob[((static_cast<size_t>(z) * 32 + y) * 32 + x) * 4] = 0.5f;
    const Texture_Swap_Chain& advection = ctx->textures[static_cast<size_t>(Texture_Name::Advection)];
    glTextureSubImage3D(static_cast<GLuint>(advection.current_handle), 0, 0, 0, 0, 32, 32, 32, GL_RGBA, GL_FLOAT,
                        blob.data());
    const std::array<float, 4> zero{0, 0, 0, 0};
    glClearTexImage(static_cast<GLuint>(ctx->textures[static_cast<size_t>(Texture_Name::Velocity)].current_handle), 0,
                    GL_RGBA, GL_FLOAT, zero.data());

    const double before = moments(read_rgba(Texture_Name::Advection), 32, 0).mass;
    for (int i = 0; i < 50; ++i) do_step(*ctx);
    const Moments after = moments(read_rgba(Texture_Name::Advection), 32, 0);
    ASSERT_TRUE(after.finite);
    EXPECT_NEAR(after.mass / before, 1.0, 1e-3);
    EXPECT_NEAR(after.centroid[2], 16.0, 0.01);
}

// One step of a flow with an outflow from the centre: the projection leaves
// a small part of its divergence (skipped, all of it stays; with the
// gradient's sign flipped it grows), and the swirl it keeps still turns.
TEST_F(Solver_Step_Gpu, AStepLeavesLittleDivergence) {
    quiet_grid(32);
    close_the_box();
    const std::vector<float> start = swirl(32, 0.3f, 1.0f);
    put_rgba(Texture_Name::Velocity, start);
    const double before = rms_divergence(read_rgba(Texture_Name::Velocity), 32);
    ASSERT_GT(before, 1e-3);
    do_step(*ctx);
    const std::vector<float> after = read_rgba(Texture_Name::Velocity);
    ASSERT_TRUE(all_finite(after));
    const double left = rms_divergence(after, 32) / before;
    RecordProperty("divergence_left", std::to_string(left));
    EXPECT_LT(left, 0.1);
    // The swirl: at (24, 16, 16) the flow still goes +y.
    EXPECT_GT(after[texel(32, 24, 16, 16) + 1], 0.02f);
}

// A hot bubble on the box's vertical axis rises straight: over a few steps the
// velocity stays mirror-symmetric across x and y (the pressure's corner grid
// mirrors onto itself), to rounding.
TEST_F(Solver_Step_Gpu, ARisingBubbleStaysMirrorSymmetric) {
    quiet_grid(32);
    ctx->sim_ctx.advection_uniforms.sim.buoyancy = 1.0f;
    std::vector<float> data(32 * 32 * 32 * 4, 0.0f);
    for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const double rx = x + 0.5 - 16, ry = y + 0.5 - 16, rz = z + 0.5 - 10;
                const double g = std::exp(-(rx * rx + ry * ry + rz * rz) / 18.0);
                data[texel(32, x, y, z) + 0] = static_cast<float>(g);           // smoke
                data[texel(32, x, y, z) + 1] = static_cast<float>(1000.0 * g);  // temperature
            }
    put_rgba(Texture_Name::Advection, data);
    for (int i = 0; i < 4; ++i) do_step(*ctx);
    const std::vector<float> v = read_rgba(Texture_Name::Velocity);
    ASSERT_TRUE(all_finite(v));
    const double peak = max_abs(v);
    ASSERT_GT(peak, 0.01);
    double worst = 0;
    for (int z = 0; z < 32; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const size_t i = texel(32, x, y, z), mx = texel(32, 31 - x, y, z), my = texel(32, x, 31 - y, z);
                worst = std::max<double>({worst, std::abs(v[i] + v[mx]), std::abs(v[i + 1] - v[mx + 1]),
                                  std::abs(v[i + 2] - v[mx + 2]), std::abs(v[i] - v[my]),
                                  std::abs(v[i + 1] + v[my + 1]), std::abs(v[i + 2] - v[my + 2])});
            }
    RecordProperty("asymmetry", std::to_string(worst / peak));
    EXPECT_LT(worst / peak, 0.01);
    // It rises.
    EXPECT_GT(v[texel(32, 16, 16, 12) + 2], 0.0f);
}

// Smoke carried by a swirl with an outflow in a closed box: the projection
// takes the outflow out, so the smoke keeps its mass to the drift of the
// advection scheme. Without the projection the outflow stretches the blob
// and its mass grows by tens of percent.
TEST_F(Solver_Step_Gpu, SmokeInAClosedSwirlKeepsItsMass) {
    struct Case {
        Advection_Mode mode;
        double drift;
    };
    quiet_grid(32);
    close_the_box();
    for (const Case& c : {Case{Advection_Mode::Linear, 0.01}, Case{Advection_Mode::Cubic, 0.005}}) {
        SCOPED_TRACE(c.mode == Advection_Mode::Linear ? "linear" : "cubic");
        quiet();
        ctx->sim_ctx.voxel_advection_mode = ctx->sim_ctx.velocity_advection_mode = c.mode;
        // The flow as a step leaves it (the advection of a step still moves
        // smoke with the velocity the previous step projected).
        put_rgba(Texture_Name::Velocity, swirl(32, 0.3f, 1.0f));
        do_step(*ctx);
        std::vector<float> data(32 * 32 * 32 * 4, 0.0f);
        for (int z = 0; z < 32; ++z)
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    const double rx = x + 0.5 - 20, ry = y + 0.5 - 16, rz = z + 0.5 - 16;
                    data[texel(32, x, y, z)] = static_cast<float>(std::exp(-(rx * rx + ry * ry + rz * rz) / 8.0));
                }
        put_rgba(Texture_Name::Advection, data);
        const double before = moments(read_rgba(Texture_Name::Advection), 32, 0).mass;
        for (int i = 0; i < 8; ++i) do_step(*ctx);
        const Moments after = moments(read_rgba(Texture_Name::Advection), 32, 0);
        ASSERT_TRUE(after.finite);
        RecordProperty(c.mode == Advection_Mode::Linear ? "mass_linear" : "mass_cubic",
                       std::to_string(after.mass / before));
        EXPECT_NEAR(after.mass / before, 1.0, c.drift);
        // It moved: the swirl carried the blob's centre off the +x side.
        EXPECT_GT(after.centroid[1], 16.5);
    }
}

// The graph's extremes, each from a hard reset on a 32³ grid with one
// emitter: time steps from 0.01 to 300 Hz (the slow ones move the flow
// thousands of voxels per step and send the cubic advection's traces far out
// of its work groups), and typed values far past the sliders, finite (large
// velocities) or not (refused by the set-up with a message). Nothing crashes
// and every volume stays finite.
TEST_F(Solver_Step_Gpu, ExtremeSettingsRunAndStayFinite) {
    emitter_scene(32);
    struct Case {
        const char* name;
        void (*edit)(nodes::Node_Simulation&);
        const char* message;  // expected among the set-up's messages, or null
    };
    const Case cases[] = {
        {"0.01 Hz", [](nodes::Node_Simulation& s) { s.timestep = 0.01; }, nullptr},
        {"0.1 Hz", [](nodes::Node_Simulation& s) { s.timestep = 0.1; }, nullptr},
        {"1 Hz", [](nodes::Node_Simulation& s) { s.timestep = 1; }, nullptr},
        {"5 Hz", [](nodes::Node_Simulation& s) { s.timestep = 5; }, nullptr},
        {"300 Hz", [](nodes::Node_Simulation& s) { s.timestep = 300; }, nullptr},
        {"vorticity 1e4 %", [](nodes::Node_Simulation& s) { s.vorticity = 1e4; }, nullptr},
        {"vorticity 1e40 %", [](nodes::Node_Simulation& s) { s.vorticity = 1e40; }, "Vorticity intensity"},
        {"wind speed 1e40", [](nodes::Node_Simulation& s) { s.wind_speed = 1e40; }, "Wind speed"},
        {"SOR weight NaN", [](nodes::Node_Simulation& s) { s.projection_controls.sor_omega = NAN; }, "SOR weight"},
    };
    const double timestep = simulation->timestep, vorticity = simulation->vorticity,
                 wind_speed = simulation->wind_speed;
    const nodes::Projection_Controls projection = simulation->projection_controls;
    Solver_Passes passes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simulation->timestep = timestep;
        simulation->vorticity = vorticity;
        simulation->wind_speed = wind_speed;
        simulation->projection_controls = projection;
        request = Simulation_Request::Hard_Reset;
        frame(passes);
        c.edit(*simulation);
        for (int i = 0; i < 6; ++i) frame(passes);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GE(ctx->sim_ctx.steps, 6);
        for (Texture_Name t : {Texture_Name::Velocity, Texture_Name::Pressure, Texture_Name::Advection})
            EXPECT_TRUE(all_finite(read_rgba(t))) << texture_name_text(t);
        if (c.message) {
            const bool reported = std::any_of(setup.errors.begin(), setup.errors.end(),
                                              [&](const std::string& e) { return e.starts_with(c.message); });
            EXPECT_TRUE(reported) << c.message;
        }
    }
}

// One NaN voxel in the velocity of a running plume is gone after the next
// frame: velocity and pressure are finite again, and the plume still has its
// smoke and keeps rising.
TEST_F(Solver_Step_Gpu, ANaNVoxelIsGoneAfterOneFrame) {
    emitter_scene(32);
    Solver_Passes passes;
    for (int i = 0; i < 4; ++i) frame(passes);
    const double smoke_before = moments(read_rgba(Texture_Name::Advection), 32, 0).mass;
    ASSERT_GT(smoke_before, 0.1);
    const std::array<float, 4> nan{NAN, NAN, NAN, NAN};
    glTextureSubImage3D(static_cast<GLuint>(ctx->textures[static_cast<size_t>(Texture_Name::Velocity)].current_handle),
                        0, 16, 16, 12, 1, 1, 1, GL_RGBA, GL_FLOAT, nan.data());
    frame(passes);
    EXPECT_TRUE(all_finite(read_rgba(Texture_Name::Velocity)));
    EXPECT_TRUE(all_finite(read_rgba(Texture_Name::Pressure)));
    const Moments smoke = moments(read_rgba(Texture_Name::Advection), 32, 0);
    EXPECT_TRUE(smoke.finite);
    EXPECT_GT(smoke.mass, 0.5 * smoke_before);
    frame(passes);
    const Moments up = moments(read_rgba(Texture_Name::Velocity), 32, 2);
    EXPECT_TRUE(up.finite);
    EXPECT_GT(up.mass, 0.0);
}

}  // namespace solver_step_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
