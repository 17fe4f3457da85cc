// Whole solver steps on llvmpipe: a 64³ plume scene built as a node graph goes
// through the per-frame set-up and the frame driver with the solver's passes,
// and a 32³ blob at rest keeps its mass over fifty steps.

#include "gpu_fixture.hpp"
#include "setup_gpu_fixture.hpp"

#include "nodes/node_emitter.hpp"
#include "nodes/node_shapes.hpp"
#include "pyrelith_simulator/solver_step.hpp"
#include "pyrelith_simulator/texture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace pyrelith_simulator {
namespace {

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
};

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
    grid_scene(64);
    auto* emitter = add<nodes::Node_Emitter>();
    emitter->active = true;
    link(emitter, "Emitter", simulation, "Emitters");
    auto* sphere = add<nodes::Node_Shape_Primitive>();
    sphere->shape_active = true;
    sphere->type = nodes::Primitive_Emit_Type::Sphere;
    sphere->sphere_radius = sphere->previous_radius = 0.8;
    sphere->sphere_trace = false;
    sphere->transform = sphere->previous_transform = {{3.2, 3.2, 1.6}, {0, 0, 0}};
    link(sphere, "Shape", emitter, "Shapes");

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

TEST_F(Solver_Step_Gpu, StillSmokeKeepsItsMassOverFiftySteps) {
    grid_scene(32);
    Solver_Passes passes;
    frame(passes);  // the first frame hard-resets and sizes the volumes

    // A blob of smoke at rest, nothing that adds, removes or moves it.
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

}  // namespace
}  // namespace pyrelith_simulator
