/*
 * Keeps a second simulation beside the main one and joins the two so that a run repeats without a
 * seam. The solver works on the main Velocity and Advection chains, so do_loop_step exchanges the
 * sync contents into them, runs one step and exchanges them back. do_loop_cache_and_blend then
 * acts on flags in the simulation context: it copies snapshots between slots, blends, and finally
 * swaps the displayed state into the main chains. do_loop_swap_back must follow the render with
 * the display flags unchanged, or the next step would start from the displayed state.
 */
#include "pyrelith_simulator/frame/looping.hpp"

#include "pyrelith_simulator/frame/simulation_driver.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"

#include "qts/log.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace pyrelith_simulator {

namespace {

const Texture_Swap_Chain& chain_of(const Context& ctx, Texture_Name name) {
    return ctx.textures[static_cast<size_t>(name)];
}

void copy(Context& ctx, Texture_Name source, int64_t source_offset, Texture_Name target, int64_t target_offset) {
    texture_copy3D(ctx, source, source_offset, target, target_offset);
}

// The exchange shown in the viewport (and undone after the render): the
// second simulation for First_Interval, the blended state for Static_Blend.
void display_swap(Context& ctx) {
    // Exchanging twice restores the contents, so the same function serves both to show and to
    // undo, provided the flags still choose the same branch.
    const Simulation_Context& sim = ctx.sim_ctx;
    if (sim.should_display_first_interval) {
        do_swap(ctx, Texture_Name::Advection, Texture_Name::Advection_Sync);
        do_swap(ctx, Texture_Name::Velocity, Texture_Name::Velocity_Sync);
    } else if (sim.should_display_static_blend) {
        do_swap(ctx, Texture_Name::Advection, Texture_Name::Advection_Blend);
        do_swap(ctx, Texture_Name::Velocity, Texture_Name::Velocity_Blend);
    }
}

}  // namespace

void do_swap(Context& ctx, Texture_Name a, Texture_Name b) {
    // Formatted into a local buffer: the swaps run several times a frame.
    char text[128];
    const auto written = fmt::format_to_n(text, sizeof text, "Sim: Swap Texture {} Slot {} <==> Texture {} Slot {}",
                                          texture_name_text(a), 0, texture_name_text(b), 0);
    // format_to_n reports the length the full text would need, which can exceed the buffer, so the
    // view is cut to 128 characters.
    BEGIN_OPENGL_BLOCK(std::string_view(text, std::min(written.size, sizeof text)));
    // The pass spans b's size, so a full exchange needs a to have the same dimensions.
    const std::array<int32_t, 3> size = chain_of(ctx, b).size;
    const std::array<uint32_t, 3> usize{static_cast<uint32_t>(size[0]), static_cast<uint32_t>(size[1]),
                                        static_cast<uint32_t>(size[2])};
    set_uniform_i32x3_from_u32x3(ctx, Program_Type::Swap, usize);
    const Texture_Binding pair[] = {{a, 0}, {b, 0}};
    bind_textures(ctx, pair, pair);
    execute_compute(ctx, Program_Type::Swap, usize[0], usize[1], usize[2], true);
}

void do_blend(Context& ctx, Texture_Name a, Texture_Name b, Texture_Name dst, float factor) {
    BEGIN_OPENGL_BLOCK("Sim: Blend");
    set_uniform_f32(ctx, Program_Type::Blend, "blend", factor);
    const Texture_Binding sources[] = {{a, 0}, {b, 0}};
    const Texture_Binding target[] = {{dst, 0}};
    bind_textures(ctx, sources, target);
    const std::array<int32_t, 3> size = chain_of(ctx, dst).size;
    execute_compute(ctx, Program_Type::Blend, static_cast<uint32_t>(size[0]), static_cast<uint32_t>(size[1]),
                    static_cast<uint32_t>(size[2]), true);
}

float loop_blend_factor(Blending_Curve curve, float p) {
    // Each curve maps 0 to 0 and 1 to 1 and differs in between: p = 0.5 gives 0.5 for Smoothstep,
    // 0.15625 for Quadratic_Smoothstep, 0.25 for Quadratic and 0.03125 for Quintic.
    switch (curve) {
    case Blending_Curve::Linear: return p;
    case Blending_Curve::Smoothstep: return 3 * p * p - 2 * p * p * p;
    case Blending_Curve::Quadratic_Smoothstep: {
        const float p2 = p * p;
        return 3 * p2 * p2 - 2 * p2 * p2 * p2;
    }
    case Blending_Curve::Quadratic: return p * p;
    case Blending_Curve::Cubic: return p * p * p;
    case Blending_Curve::Quintic: return p * p * p * p * p;
    }
    return 0;
}

void do_loop_step(Context& ctx, Simulation_Passes& passes) {
    BEGIN_OPENGL_BLOCK("Sim: Looping Step");
    do_swap(ctx, Texture_Name::Velocity, Texture_Name::Velocity_Sync);
    do_swap(ctx, Texture_Name::Advection, Texture_Name::Advection_Sync);
    passes.step(ctx);
    do_swap(ctx, Texture_Name::Advection, Texture_Name::Advection_Sync);
    do_swap(ctx, Texture_Name::Velocity, Texture_Name::Velocity_Sync);
}

void do_loop_cache_and_blend(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Sim: Looping Cache and Blend");
    const Simulation_Context& sim = ctx.sim_ctx;
    using N = Texture_Name;
    if (sim.should_capture_loop) {
        qts::log_info("Capturing sync state {} {}", sim.steps, sim.looped_progress_steps);
        // Slot 1 keeps the snapshot for later restarts, while slot 0 becomes the second simulation
        // that do_loop_step advances.
        copy(ctx, N::Velocity, 0, N::Velocity_Sync, 1);
        copy(ctx, N::Advection, 0, N::Advection_Sync, 1);
        copy(ctx, N::Velocity, 0, N::Velocity_Sync, 0);
        copy(ctx, N::Advection, 0, N::Advection_Sync, 0);
    } else if (sim.should_reset_loop) {
        qts::log_info("Resetting sync state {} {}", sim.steps, sim.looped_progress_steps);
        // The order matters: slot 0 must reach both the cache and the main chains before the
        // snapshot from slot 1 overwrites it. The main run thus carries on from the second
        // simulation, which starts again from the snapshot.
        copy(ctx, N::Velocity_Sync, 0, N::Velocity_Cache, 0);
        copy(ctx, N::Advection_Sync, 0, N::Advection_Cache, 0);
        copy(ctx, N::Velocity_Sync, 0, N::Velocity, 0);
        copy(ctx, N::Advection_Sync, 0, N::Advection, 0);
        copy(ctx, N::Velocity_Sync, 1, N::Velocity_Sync, 0);
        copy(ctx, N::Advection_Sync, 1, N::Advection_Sync, 0);
    }

    if (sim.should_blend_loop) {
        const float t = loop_blend_factor(sim.blending_curve, sim.looped_progress_fraction);
        // Dynamic_Blend writes into the main state, so later steps build on the mixture;
        // Static_Blend leaves both simulations as they are and fills separate chains for display.
        if (sim.blending_mode == Blending_Mode::Dynamic_Blend) {
            do_blend(ctx, N::Velocity, N::Velocity_Sync, N::Velocity, t);
            do_blend(ctx, N::Advection, N::Advection_Sync, N::Advection, t);
        } else if (sim.blending_mode == Blending_Mode::Static_Blend) {
            do_blend(ctx, N::Velocity, N::Velocity_Sync, N::Velocity_Blend, t);
            do_blend(ctx, N::Advection, N::Advection_Sync, N::Advection_Blend, t);
        }
    }

    display_swap(ctx);
}

void do_loop_swap_back(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Sim: Looping Swap Back");
    display_swap(ctx);
}

}  // namespace pyrelith_simulator
