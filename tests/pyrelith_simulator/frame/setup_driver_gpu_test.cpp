// The frame driver's own GPU work on a real context: volumes follow the grid,
// a hard reset fills every volume with its initial value, a soft reset puts
// the cached loop start back.

#include "render_gpu_fixture.hpp"

#include "pyrelith_simulator/frame/simulation_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace setup_driver_gpu_test {

using pyr_test::level_param;

// The driver's own passes; the particle and vorticle pools are not part of
// what is checked here.
struct Volume_Passes : Simulation_Passes {
    void init_pools(Context&) override {}
};

// Each test sets the grid and looping mode, fills volumes with known values, runs frame() and
// reads the results back from the GPU.
class Setup_Driver_Gpu : public pyr_test::Full_Context_Test {
protected:

    Texture_Swap_Chain& chain(Texture_Name name) { return ctx->textures[static_cast<size_t>(name)]; }
    // Reads the dimensions from the GL texture itself, not from the size recorded in the chain, so
    // a texture that was not reallocated is noticed.
    std::array<GLint, 3> size_of(Texture_Name name, int64_t offset = 0) {
        const Handle h = chain_handle_at(chain(name), offset);
        return {level_param(h, GL_TEXTURE_WIDTH), level_param(h, GL_TEXTURE_HEIGHT), level_param(h, GL_TEXTURE_DEPTH)};
    }
    std::vector<float> read_rgba(Texture_Name name, int64_t offset = 0) { return pyr_test::read_volume_rgba(*ctx, name, offset); }
    std::vector<uint8_t> read_r8ui(Texture_Name name) {
        const Texture_Swap_Chain& c = chain(name);
        // The buffer starts as 7, so a read that writes nothing cannot pass for the expected 255.
        std::vector<uint8_t> out(static_cast<size_t>(c.size[0]) * c.size[1] * c.size[2], 7);
        // Unsigned integer textures must be read with GL_RED_INTEGER; GL_RED is an error for them.
        // Under GL's default pack alignment of 4, rows whose width is a multiple of 4 carry no
        // padding, which the tightly sized buffer needs.
        glGetTextureImage(static_cast<GLuint>(c.current_handle), 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                          static_cast<GLsizei>(out.size()), out.data());
        return out;
    }
    void fill(Texture_Name name, int64_t offset, std::array<float, 4> value) {
        glClearTexImage(static_cast<GLuint>(chain_handle_at(chain(name), offset)), 0, GL_RGBA, GL_FLOAT, value.data());
    }
    // Whether every texel holds `value`.
    static bool all_equal(const std::vector<float>& rgba, std::array<float, 4> value) {
        // The comparison is exact, so callers use values that half floats can hold. Index i % 4
        // picks the component.
        for (size_t i = 0; i < rgba.size(); ++i)
            if (rgba[i] != value[i % 4]) return false;
        // An empty read counts as a failure instead of matching everything.
        return !rgba.empty();
    }
    // Both reset flags are assigned on each call, so none carries over from the frame before. With
    // stepping and rendering off, the volumes change only through the resize and reset work.
    void frame(bool hard, bool soft) {
        Simulation_Context& sim = ctx->sim_ctx;
        sim.should_hard_reset = hard;
        sim.should_soft_reset = soft;
        sim.should_step = false;
        do_simulation(*ctx, Draw_Mode::No_Render, 0, passes);
        // Waits until the GPU has finished before the test reads or clears textures.
        glFinish();
    }

    Volume_Passes passes;
};

TEST_F(Setup_Driver_Gpu, GridChangeResizesAndHardResetFillsTheVolumes) {
    Simulation_Context& sim = ctx->sim_ctx;
    sim.num_voxels = {16, 32, 16};
    sim.projection_iterations = 1;
    frame(true, false);
    using S = std::array<GLint, 3>;
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(size_of(Texture_Name::Velocity), (S{16, 32, 16}));
    EXPECT_EQ(size_of(Texture_Name::Velocity, 1), (S{16, 32, 16}));  // every texture of the chain
    EXPECT_EQ(size_of(Texture_Name::Advection), (S{16, 32, 16}));
    // A quarter of the grid on each axis: 16 / 4 = 4 and 32 / 4 = 8.
    EXPECT_EQ(size_of(Texture_Name::Collision2), (S{4, 8, 4}));
    EXPECT_EQ(size_of(Texture_Name::Velocity_Cache), (S{8, 8, 8}));  // not looping: kept small
    EXPECT_EQ(size_of(Texture_Name::Pressure_Accumulate), (S{8, 8, 8}));

    EXPECT_TRUE(all_equal(read_rgba(Texture_Name::Velocity), {0, 0, 0, 0}));
    EXPECT_TRUE(all_equal(read_rgba(Texture_Name::Advection), {0, 0, 0, 0}));
    // The initial value is not zero for every volume, so one common clear to zero would fail here.
    EXPECT_TRUE(all_equal(read_rgba(Texture_Name::Animation_SDF_Velocity0), {0, 0, 0, 17}));
    const std::vector<uint8_t> open = read_r8ui(Texture_Name::Collision0);
    EXPECT_EQ(std::count(open.begin(), open.end(), uint8_t{255}), static_cast<long>(open.size()));

    // State left by a simulation, then a new grid and a hard reset.
    fill(Texture_Name::Velocity, 0, {1, 2, 3, 4});
    fill(Texture_Name::Advection, 0, {5, 6, 7, 8});
    // Both grids hold 8192 voxels, so a resize check based on the voxel count alone would miss
    // this change.
    sim.num_voxels = {32, 16, 16};
    sim.looping_mode = Simulation_Looping_Mode::Loop_Simulation;
    sim.projection_recipe.assign(2, {});  // two projection passes accumulate pressure
    frame(true, false);
    EXPECT_EQ(size_of(Texture_Name::Velocity), (S{32, 16, 16}));
    // Looping now needs the cache at full size, where it stayed at 8 x 8 x 8 before.
    EXPECT_EQ(size_of(Texture_Name::Velocity_Cache), (S{32, 16, 16}));
    EXPECT_EQ(size_of(Texture_Name::Pressure_Accumulate), (S{32, 16, 16}));
    EXPECT_TRUE(all_equal(read_rgba(Texture_Name::Velocity), {0, 0, 0, 0}));
    EXPECT_TRUE(all_equal(read_rgba(Texture_Name::Advection), {0, 0, 0, 0}));
    EXPECT_TRUE(all_equal(read_rgba(Texture_Name::Velocity_Cache), {0, 0, 0, 0}));

    // An ordinary frame on the same grid keeps the state.
    fill(Texture_Name::Velocity, 0, {1, 2, 3, 4});
    // With the grid unchanged the textures must be neither recreated nor cleared.
    frame(false, false);
    EXPECT_TRUE(all_equal(read_rgba(Texture_Name::Velocity), {1, 2, 3, 4}));
}

TEST_F(Setup_Driver_Gpu, SoftResetRestoresTheLoopCache) {
    Simulation_Context& sim = ctx->sim_ctx;
    sim.num_voxels = {16, 16, 16};
    sim.looping_mode = Simulation_Looping_Mode::Loop_Simulation;
    // Looping is switched on before this hard reset, so the cache and Sync volumes have their full
    // size before they are filled below.
    frame(true, false);

    // The 9s stand for a simulation that has run on; each must be replaced by the cached value.
    fill(Texture_Name::Velocity, 0, {9, 9, 9, 9});
    fill(Texture_Name::Advection, 0, {9, 9, 9, 9});
    fill(Texture_Name::Velocity_Cache, 0, {1, 2, 3, 4});
    fill(Texture_Name::Advection_Cache, 0, {5, 6, 7, 8});
    // Offset 1 holds the snapshot of the second simulation. The soft reset copies it to offset 0,
    // just as the main chains are restored from the Cache chains.
    fill(Texture_Name::Velocity_Sync, 1, {0.5f, 0.25f, 0, 1});
    fill(Texture_Name::Advection_Sync, 1, {2, 0, 0, 1});
    frame(false, true);
    EXPECT_TRUE(all_equal(read_rgba(Texture_Name::Velocity), {1, 2, 3, 4}));
    EXPECT_TRUE(all_equal(read_rgba(Texture_Name::Advection), {5, 6, 7, 8}));
    EXPECT_TRUE(all_equal(read_rgba(Texture_Name::Velocity_Sync, 0), {0.5f, 0.25f, 0, 1}));
    EXPECT_TRUE(all_equal(read_rgba(Texture_Name::Advection_Sync, 0), {2, 0, 0, 1}));
    EXPECT_TRUE(all_equal(read_rgba(Texture_Name::Velocity_Cache), {1, 2, 3, 4}));  // the cache stays
}

}  // namespace setup_driver_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
