// The CPU side of the volume ray-march: dispatch tiles, the step budget, the
// occlusion volume's margin and when it is made, the camera guard and the
// viewport's program choice.

#include "pyrelith_simulator/render/raymarch.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace raymarch_test {

// Rows of tiles outer, columns inner, at most 256 x 256; the storage is
// reused from call to call.
TEST(Raymarch, TilesCoverTheAreaInRows) {
    std::vector<Raymarch_Tile> tiles;
    raymarch_tiles(600, 300, tiles);
    const std::vector<Raymarch_Tile> expected{{0, 0, 256, 256},   {256, 0, 256, 256},   {512, 0, 88, 256},
                                              {0, 256, 256, 44},  {256, 256, 256, 44}, {512, 256, 88, 44}};
    EXPECT_EQ(tiles, expected);
    // Checkerboard rendering halves the width: 300 columns.
    raymarch_tiles(600 >> 1, 300, tiles);
    ASSERT_EQ(tiles.size(), 4u);
    EXPECT_EQ(tiles[1], (Raymarch_Tile{256, 0, 44, 256}));
    raymarch_tiles(600, 0, tiles);
    EXPECT_TRUE(tiles.empty());
    raymarch_tiles(256, 256, tiles);
    EXPECT_EQ(tiles, (std::vector<Raymarch_Tile>{{0, 0, 256, 256}}));
}

TEST(Raymarch, StepBudget) {
    EXPECT_EQ(raymarch_max_step_count({128, 256, 128}), 51200);
    EXPECT_EQ(raymarch_max_step_count({16, 16, 16}), 4800);
}

// The occlusion volume's margin holds the farthest occlusion centre outside
// the box: 1.5 box voxels toward the camera from a sample half a voxel
// outside a wall (the floor, with a ground), moved by up to half the
// dithering intensity, in texels (box voxels / scaling). Degenerate blocks
// give a bounded margin, never a cast of NaN or infinity.
TEST(Raymarch, OcclusionMarginHoldsTheFarthestCentre) {
    struct Case {
        float scaling;
        bool dither;
        float intensity;
        int32_t margin;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {1.0f, false, 5.0f, 2},  // 2 texels: 0.5 + 1.5
        {1.0f, true, 1.0f, 3},   // 2.5 texels
        {1.0f, true, -3.0f, 4},  // the intensity's size counts: 3.5 texels
        {2.0f, true, 1.0f, 2},   // 1.5 texels
        {0.5f, false, 0.0f, 4},  // 3.5 texels
        {0.0f, true, 1.0f, 3},   // a box without scaling draws at 1
        {-2.0f, false, 1.0f, 2},
        {1e-6f, false, 0.0f, 16},
        {1.0f, true, nan, 16},
        {1.0f, true, inf, 16},
        {nan, false, 0.0f, 2},
    };
    for (const Case& c : cases) {
        Uniforms_Raymarch u{};
        u.scaling = c.scaling;
        u.raymarch_dithering = c.dither;
        u.raymarch_dithering_intensity = c.intensity;
        EXPECT_EQ(raymarch_occlusion_margin(u), c.margin) << c.scaling << " " << c.intensity;
    }
}

// The occlusion volume is made where the march would take clearly more
// occlusion taps than the volume: not for the viewport's Medium quality at
// 256 x 256 over 64 cubed (half the columns, step 1), where the two were
// measured to cost the same, but at half the step, at the full width, or at a
// larger image; degenerate inputs decide without dividing by zero.
TEST(Raymarch, OcclusionVolumeWhereItPays) {
    struct Case {
        uint64_t pixels;
        int32_t side;
        float scaling, step;
        bool pays;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {128 * 256, 64, 1.0f, 1.0f, false},  // Medium, checkerboard
        {128 * 256, 64, 1.0f, 0.5f, false},  // High, checkerboard
        {256 * 256, 64, 1.0f, 1.0f, false},  // every column
        {240 * 360, 64, 1.0f, 1.0f, false},  // 480 x 360, checkerboard
        {256 * 256, 64, 1.0f, 0.5f, true},   // every column at half the step
        {256 * 256, 64, 1.0f, 0.25f, true},  // export quality
        {256 * 256, 128, 1.0f, 0.25f, false}, // a finer grid costs the volume more
        {0, 64, 1.0f, 1.0f, false},
        {128 * 256, 64, 1.0f, 0.0f, true},   // the step is at least 0.1
        {128 * 256, 64, 1.0f, nan, false},
        {128 * 256, 64, 0.0f, 1.0f, false},  // no scaling draws at 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(raymarch_occlusion_volume_pays(c.pixels, {c.side, c.side, c.side}, c.scaling, c.step, 3), c.pays)
            << c.pixels << " " << c.side << " " << c.step;
}

// A NaN or an infinity anywhere in the camera, or finite values whose sum
// overflows, stops the render; a sane camera does not.
TEST(Raymarch, CameraGuard) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float big = std::numeric_limits<float>::max();
    struct Case {
        f32x3 f, r, u, pos;
        bool crash;
    };
    const Case cases[] = {
        {{0, 0, -1}, {0.7f, 0, 0}, {0, 0.4f, 0}, {0, 0, 100}, false},
        {{0, 0, -1}, {-big, 0, 0}, {big, 0, 0}, {0, 0, 100}, false},  // cancels exactly
        {{nan, 0, -1}, {0.7f, 0, 0}, {0, 0.4f, 0}, {0, 0, 100}, true},
        {{0, 0, -1}, {0.7f, 0, 0}, {0, 0.4f, 0}, {0, 0, inf}, true},
        {{0, 0, -1}, {0.7f, -inf, 0}, {0, 0.4f, 0}, {0, 0, 100}, true},
        {{big, 0, -1}, {big, 0, 0}, {0, 0.4f, 0}, {0, 0, 100}, true},  // overflows to infinity
    };
    auto sim = std::make_unique<Simulation_Context>();
    for (const Case& c : cases) {
        sim->uniforms_raymarch.cam_f = c.f;
        sim->uniforms_raymarch.cam_r = c.r;
        sim->uniforms_raymarch.cam_u = c.u;
        sim->uniforms_raymarch.cam_pos = c.pos;
        EXPECT_EQ(am_i_going_to_crash(sim.get()), c.crash) << c.f[0] << " " << c.r[0] << " " << c.pos[2];
    }
}

TEST(Raymarch, ViewportProgramChoice) {
    auto sim = std::make_unique<Simulation_Context>();
    using P = Program_Type;
    struct Case {
        Simulation_Mode mode;
        bool unlit, soit;
        P expected;
    };
    const Case cases[] = {
        {Simulation_Mode::Combustion, false, false, P::Raytrace_Raymarch_LW_Combustion},
        {Simulation_Mode::Colored_Smoke, false, false, P::Raytrace_Raymarch_LW_Colored_Smoke},
        {Simulation_Mode::Combustion, false, true, P::Raytrace_Raymarch_LW_Combustion_SOIT},
        {Simulation_Mode::Colored_Smoke, false, true, P::Raytrace_Raymarch_LW_Colored_Smoke_SOIT},
        {Simulation_Mode::Combustion, true, true, P::Raytrace_Raymarch_Unlit_LW_Combustion},
        {Simulation_Mode::Colored_Smoke, true, false, P::Raytrace_Raymarch_Unlit_LW_Colored_Smoke},
    };
    for (const Case& c : cases) {
        sim->simulation_mode = c.mode;
        sim->unlit_mode = c.unlit;
        EXPECT_EQ(viewport_raymarch_program(*sim, c.soit), c.expected);
    }

    // SOIT needs particles, the hybrid mode and a non-empty compacted pool.
    sim->particles_data.has_particles = true;
    sim->particles_data.main_rendering_mode = Main_Rendering_Mode::Hybrid_Experimental;
    EXPECT_TRUE(raymarch_soit_active(*sim, 10));
    EXPECT_FALSE(raymarch_soit_active(*sim, 0));
    sim->particles_data.main_rendering_mode = Main_Rendering_Mode::Volumetric;
    EXPECT_FALSE(raymarch_soit_active(*sim, 10));
    sim->particles_data.main_rendering_mode = Main_Rendering_Mode::Hybrid_Experimental;
    sim->particles_data.has_particles = false;
    EXPECT_FALSE(raymarch_soit_active(*sim, 10));
}

}  // namespace raymarch_test
}  // namespace
}  // namespace pyrelith_simulator
