// Looping: the swap and blend programs, the blend curves, and the three
// driver stages acting on the looping flags.

#include "vort_test_volumes.hpp"

#include "pyrelith_simulator/frame/looping.hpp"
#include "pyrelith_simulator/frame/simulation_driver.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace pyrelith_simulator {
namespace {
namespace looping_gpu_test {

using pyr_test::Vec4;
using pyr_test::Volume;
using N = Texture_Name;

// Every axis leaves a partly filled group: 12 = 8 + 4, 10 = 8 + 2 and 9 = 8 + 1. A dispatch whose
// group count is rounded down would miss texels at the far edges, and the full-volume comparisons
// below would show it.
constexpr std::array<int, 3> grid{12, 10, 9};  // not a multiple of the 8^3 work group

// A distinct, half-float-exact pattern per chain and offset.
Volume pattern(float tag) {
    // All terms are multiples of 0.25. With the largest tag used here, 9, and x = 11 the first
    // component peaks at 14.5, so half floats hold every value exactly and tests can compare with
    // tolerance 0. The fourth component is the bare tag, which tells the source volumes apart.
    Volume v(grid);
    v.fill([&](int x, int y, int z) { return Vec4{tag + 0.5f * x, tag - 0.25f * y, 0.25f * z, tag}; });
    return v;
}

// The default tolerance of 0 demands equality and suits copies and swaps; blends pass 0.02.
// ASSERT_NEAR leaves this helper at the first bad texel, so one wrong volume gives one message,
// but the calling test carries on.
void expect_volume(const Volume& got, const Volume& want, float tolerance = 0) {
    // Must hold before the loop, which indexes both volumes by the size of the first.
    ASSERT_EQ(got.texels.size(), want.texels.size());
    for (size_t i = 0; i < got.texels.size(); ++i)
        for (size_t c = 0; c < 4; ++c)
            ASSERT_NEAR(got.texels[i][c], want.texels[i][c], tolerance) << "texel " << i << " component " << c;
}

// The main and Sync chains hold two textures each, the Cache and Blend chains one, so offset 1 may
// be used only with the first four.
struct Loop : pyr_test::Simulator_Test {
    void SetUp() override {
        Simulator_Test::SetUp();
        for (N name : {N::Velocity, N::Advection, N::Velocity_Sync, N::Advection_Sync})
            pyr_test::make_volume_chain(*ctx, name, grid, Swap_Chain_Size::Double);
        for (N name : {N::Velocity_Cache, N::Advection_Cache, N::Velocity_Blend, N::Advection_Blend})
            pyr_test::make_volume_chain(*ctx, name, grid, Swap_Chain_Size::Single);
        // Tags run on across both loops. Velocity gets 1 and 1.5, Advection 2 and 2.5,
        // Velocity_Sync 3 and 3.5, Advection_Sync 4 and 4.5; then the single chains get 6, 7, 8
        // and 9. No two textures start with the same contents, so a mix-up of names or offsets
        // fails a comparison.
        float tag = 1;
        for (N name : {N::Velocity, N::Advection, N::Velocity_Sync, N::Advection_Sync}) {
            pyr_test::upload(*ctx, name, 0, pattern(tag));
            pyr_test::upload(*ctx, name, 1, pattern(tag + 0.5f));
            tag += 1;
        }
        for (N name : {N::Velocity_Cache, N::Advection_Cache, N::Velocity_Blend, N::Advection_Blend})
            pyr_test::upload(*ctx, name, 0, pattern(tag += 1));
    }
    // The chains go before the base class tears down, because this loop still reads ctx. A handle
    // of 0 marks a chain that was not created.
    void TearDown() override {
        for (auto& chain : ctx->textures)
            if (chain.current_handle != 0) delete_texture_chain(&chain);
        Simulator_Test::TearDown();
    }
    // Offset 0 is the chain's current texture, so after a rotation the same call reads another
    // texture.
    Volume get(N name, int64_t offset = 0) { return pyr_test::download(*ctx, name, offset); }
};

TEST_F(Loop, SwapExchangesContentsNotHandles) {
    const Handle va = ctx->textures[size_t(N::Velocity)].current_handle;
    const Handle vb = ctx->textures[size_t(N::Velocity_Sync)].current_handle;
    // Downloads are copies on the CPU, taken before the swap overwrites the textures.
    const Volume a = get(N::Velocity), b = get(N::Velocity_Sync), a1 = get(N::Velocity, 1);
    do_swap(*ctx, N::Velocity, N::Velocity_Sync);
    EXPECT_EQ(ctx->textures[size_t(N::Velocity)].current_handle, va);
    EXPECT_EQ(ctx->textures[size_t(N::Velocity_Sync)].current_handle, vb);
    expect_volume(get(N::Velocity), b);
    expect_volume(get(N::Velocity_Sync), a);
    expect_volume(get(N::Velocity, 1), a1);  // the other texture of the chain is untouched

    // A rotated chain swaps its current texture.
    rotate_texture_chain(*ctx, N::Velocity);
    // The first swap left the old Velocity contents (a) in Velocity_Sync, and the rotation made
    // the texture holding a1 current. This swap therefore brings a back under Velocity and sends
    // a1 to Velocity_Sync.
    do_swap(*ctx, N::Velocity, N::Velocity_Sync);
    expect_volume(get(N::Velocity), a);
    expect_volume(get(N::Velocity_Sync), a1);
}

TEST_F(Loop, BlendFactorFollowsTheCurve) {
    struct Case {
        Blending_Curve curve;
        float p, t;
    };
    // Smoothstep at 0.25 is 3 x 0.0625 - 2 x 0.015625 = 0.15625. Quadratic_Smoothstep gives the
    // same number at 0.5 because it squares the progress to 0.25 first. The power curves give 0.5
    // squared, cubed and to the fifth. A value outside the enum yields 0, which leaves the first
    // volume of a blend unmixed.
    const Case cases[] = {
        {Blending_Curve::Linear, 0.25f, 0.25f},
        {Blending_Curve::Smoothstep, 0.5f, 0.5f},
        {Blending_Curve::Smoothstep, 0.25f, 0.15625f},
        {Blending_Curve::Quadratic_Smoothstep, 0.5f, 0.15625f},
        {Blending_Curve::Quadratic, 0.5f, 0.25f},
        {Blending_Curve::Cubic, 0.5f, 0.125f},
        {Blending_Curve::Quintic, 0.5f, 0.03125f},
        {Blending_Curve::Quintic, 1.0f, 1.0f},
        {static_cast<Blending_Curve>(9), 0.5f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(loop_blend_factor(c.curve, c.p), c.t) << static_cast<int>(c.curve) << " at " << c.p;
}

// mix(a, b, t) of two patterns, as the program computes it.
Volume mixed(const Volume& a, const Volume& b, float t) {
    // The weight t belongs to the second volume, so t = 0 returns a. With tags 1 and 3 and t =
    // 0.25 the fourth component becomes 0.75 + 0.75 = 1.5.
    Volume m(grid);
    for (size_t i = 0; i < m.texels.size(); ++i)
        for (size_t c = 0; c < 4; ++c) m.texels[i][c] = a.texels[i][c] * (1 - t) + b.texels[i][c] * t;
    return m;
}

TEST_F(Loop, DynamicBlendMovesTheMainState) {
    Simulation_Context& s = ctx->sim_ctx;
    // In this mode the result is written into the main chains themselves, so there is nothing for
    // a swap back to undo.
    s.should_blend_loop = true;
    s.blending_mode = Blending_Mode::Dynamic_Blend;
    s.blending_curve = Blending_Curve::Linear;
    s.looped_progress_fraction = 0.25f;
    const Volume v = get(N::Velocity), vs = get(N::Velocity_Sync), a = get(N::Advection), as = get(N::Advection_Sync);
    do_loop_cache_and_blend(*ctx);
    // Half-float storage of values below 16: a few thousandths.
    expect_volume(get(N::Velocity), mixed(v, vs, 0.25f), 0.02f);
    expect_volume(get(N::Advection), mixed(a, as, 0.25f), 0.02f);
    // The second simulation is only read by the blend and must stay exact, since it goes on
    // running.
    expect_volume(get(N::Velocity_Sync), vs);
}

TEST_F(Loop, StaticBlendShowsTheDisplayChainsUntilSwapBack) {
    Simulation_Context& s = ctx->sim_ctx;
    s.should_blend_loop = true;
    s.should_display_static_blend = true;
    s.blending_mode = Blending_Mode::Static_Blend;
    s.blending_curve = Blending_Curve::Quadratic_Smoothstep;
    s.looped_progress_fraction = 0.5f;
    const Volume v = get(N::Velocity), vs = get(N::Velocity_Sync), a = get(N::Advection), as = get(N::Advection_Sync);
    // Quadratic_Smoothstep at progress 0.5 gives the factor 0.15625, so Velocity's fourth
    // component goes from 1 to 0.84375 + 3 x 0.15625 = 1.3125.
    const Volume vb = mixed(v, vs, 0.15625f), ab = mixed(a, as, 0.15625f);

    do_loop_cache_and_blend(*ctx);
    // The render sees the blend under the main names; the main state waits in the blend chains.
    expect_volume(get(N::Velocity), vb, 0.02f);
    expect_volume(get(N::Advection), ab, 0.02f);
    // Compared exactly: the main state is moved by a swap and never passes through the blend
    // arithmetic, so showing a blend costs the simulation no precision.
    expect_volume(get(N::Velocity_Blend), v);
    expect_volume(get(N::Advection_Blend), a);

    do_loop_swap_back(*ctx);
    expect_volume(get(N::Velocity), v);
    expect_volume(get(N::Advection), a);
    // After the swap back the blend chains keep the blended result, which the next part of the
    // test relies on.
    expect_volume(get(N::Velocity_Blend), vb, 0.02f);

    // A frame that does not step still shows the last blend.
    s.should_blend_loop = false;
    // should_display_static_blend is still set, so the stage swaps without blending anew and the
    // kept blend appears under the main name again.
    do_loop_cache_and_blend(*ctx);
    expect_volume(get(N::Velocity), vb, 0.02f);
    do_loop_swap_back(*ctx);
    expect_volume(get(N::Velocity), v);
}

TEST_F(Loop, FirstIntervalShowsTheSecondSimulation) {
    ctx->sim_ctx.should_display_first_interval = true;
    ctx->sim_ctx.should_display_static_blend = true;  // the first interval takes precedence
    const Volume v = get(N::Velocity), vs = get(N::Velocity_Sync), a = get(N::Advection), as = get(N::Advection_Sync);
    const Volume vb = get(N::Velocity_Blend);
    do_loop_cache_and_blend(*ctx);
    expect_volume(get(N::Velocity), vs);
    expect_volume(get(N::Advection), as);
    // Unchanged blend contents prove that the static blend display did not run as well.
    expect_volume(get(N::Velocity_Blend), vb);
    // The swap back has to choose the same pair as the first swap, here main and Sync. The flags
    // must therefore not change between the two calls.
    do_loop_swap_back(*ctx);
    expect_volume(get(N::Velocity), v);
    expect_volume(get(N::Advection), a);
    expect_volume(get(N::Velocity_Sync), vs);
}

TEST_F(Loop, CaptureTakesPrecedenceOverReset) {
    Simulation_Context& s = ctx->sim_ctx;
    s.should_capture_loop = true;
    s.should_reset_loop = true;
    const Volume v = get(N::Velocity), a = get(N::Advection), cache = get(N::Velocity_Cache);
    do_loop_cache_and_blend(*ctx);
    expect_volume(get(N::Velocity_Sync, 0), v);
    // Capture writes both textures of the Sync chain: offset 0 is the running second simulation,
    // offset 1 the snapshot from which a reset restarts it.
    expect_volume(get(N::Velocity_Sync, 1), v);
    expect_volume(get(N::Advection_Sync, 0), a);
    expect_volume(get(N::Advection_Sync, 1), a);
    expect_volume(get(N::Velocity), v);
    // A reset would have written the cache, so its old contents show that only the capture ran.
    expect_volume(get(N::Velocity_Cache), cache);
}

TEST_F(Loop, ResetContinuesFromTheSecondSimulationAndRestartsIt) {
    ctx->sim_ctx.should_reset_loop = true;
    const Volume vs = get(N::Velocity_Sync), as = get(N::Advection_Sync);
    const Volume snap_v = get(N::Velocity_Sync, 1), snap_a = get(N::Advection_Sync, 1);
    // The order inside this stage matters: the main and Cache chains must take the Sync state (tag
    // 3) before the snapshot (tag 3.5) overwrites it.
    do_loop_cache_and_blend(*ctx);
    expect_volume(get(N::Velocity), vs);
    expect_volume(get(N::Advection), as);
    expect_volume(get(N::Velocity_Cache), vs);
    expect_volume(get(N::Advection_Cache), as);
    expect_volume(get(N::Velocity_Sync), snap_v);
    expect_volume(get(N::Advection_Sync), snap_a);
    // The snapshot is copied, not swapped, so it is still there for the following loop.
    expect_volume(get(N::Velocity_Sync, 1), snap_v);
}

// A step that records what it sees under the main names and marks it.
struct Recording_Passes : Simulation_Passes {
    Volume seen_velocity, seen_advection;
    void step(Context& ctx) override {
        seen_velocity = pyr_test::download(ctx, N::Velocity, 0);
        seen_advection = pyr_test::download(ctx, N::Advection, 0);
        Volume marked = seen_velocity;
        // No pattern has -7 in its fourth component, so the mark can come only from this step.
        for (Vec4& t : marked.texels) t[3] = -7;
        pyr_test::upload(ctx, N::Velocity, 0, marked);
    }
};

TEST_F(Loop, LoopStepAdvancesTheSecondSimulation) {
    const Volume v = get(N::Velocity), vs = get(N::Velocity_Sync), a = get(N::Advection), as = get(N::Advection_Sync);
    Recording_Passes passes;
    // The second simulation must stand under the main names while the step runs and go back
    // afterwards; the passes need not know which simulation they advance.
    do_loop_step(*ctx, passes);
    expect_volume(passes.seen_velocity, vs);
    expect_volume(passes.seen_advection, as);
    expect_volume(get(N::Velocity), v);
    expect_volume(get(N::Advection), a);
    const Volume after = get(N::Velocity_Sync);
    // The mark written under Velocity has to end up in Velocity_Sync, which shows that the step's
    // output travelled back with the swap.
    for (size_t i = 0; i < after.texels.size(); ++i) ASSERT_EQ(after.texels[i][3], -7.0f) << i;
}

TEST_F(Loop, LoopingOffTouchesNothing) {
    const Volume v = get(N::Velocity), vs = get(N::Velocity_Sync), vb = get(N::Velocity_Blend);
    do_loop_cache_and_blend(*ctx);
    // Without a display swap before it, the swap back must do nothing; an unconditional one would
    // exchange the main state with another chain.
    do_loop_swap_back(*ctx);
    expect_volume(get(N::Velocity), v);
    expect_volume(get(N::Velocity_Sync), vs);
    expect_volume(get(N::Velocity_Blend), vb);
}

}  // namespace looping_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
