/*
 * Runs the masking program over the simulated field, then, if upscaling is on, once more at the
 * upscaled size. do_mask uploads the shape and particle records, binds the inputs and picks a
 * program by how deep the shape stack gets. The second pass builds on the first: it relies on the
 * same storage buffers and, without the fast upscaler, on the same program and its uniforms. Both
 * passes write to a chain's next texture and leave rotation to the caller.
 */
#include "pyrelith_simulator/solver/masking.hpp"

#include "pyrelith_simulator/setup/setup_masking.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>

namespace pyrelith_simulator {

namespace {

// The program of `tier` in the family starting at `tier_2` (2, 4, 8, 16 are
// consecutive values).
Program_Type tier_program(Program_Type tier_2, int32_t tier) {
    // Anything other than 2, 4 or 8 lands on the last program, so tier 0 must be turned away
    // beforehand, as do_mask does. Tier 8 gives step 2, the third program of the family.
    int step = tier == 2 ? 0 : tier == 4 ? 1 : tier == 8 ? 2 : 3;
    return static_cast<Program_Type>(static_cast<int>(tier_2) + step);
}

// Fills storage buffers 0 and 1 once per do_mask; the upscaled pass uses them without another
// upload.
void upload_mask_buffers(const Simulation_Context& sim) {
    upload_storage_records(0, sim.ssbo_distance_fields_masks, sim.uniforms_distance_ops_masks.data(),
                           sim.uniforms_distance_ops_masks.size(), sizeof(Distance_Op));
    upload_storage_records(1, sim.ssbo_particles, sim.uniforms_particles.data(), sim.uniforms_particles.size(),
                           sizeof(Particle_GPU));
}

// Texture units 0 .. 10: the input, velocity, curves and the imported models.
void bind_inputs(Context& ctx, Texture_Name input) {
    texture_bind_texture(ctx, input, 0, 0);
    texture_bind_texture(ctx, Texture_Name::Velocity, 1, 0);
    texture_bind_texture(ctx, Texture_Name::Curve_Array_Texture, 2, 0);
    // The four slots take units 3 to 6 for distance and velocity and 7 to 10 for masks, so slot 2
    // sits on units 5 and 9.
    for (uint32_t i = 0; i < 4; ++i) {
        texture_bind_texture(ctx, animation_sdf_velocity_textures[i], 3 + i, 0);
        texture_bind_texture(ctx, animation_mask_textures[i], 7 + i, 0);
    }
}

std::array<uint32_t, 3> chain_size(const Context& ctx, Texture_Name name) {
    const auto& s = ctx.textures[static_cast<size_t>(name)].size;
    return {static_cast<uint32_t>(s[0]), static_cast<uint32_t>(s[1]), static_cast<uint32_t>(s[2])};
}

float upscale_factor(Upscaler_Setting s) {
    switch (s) {
        case Upscaler_Setting::X2: return 2.0f;
        case Upscaler_Setting::X3: return 3.0f;
        case Upscaler_Setting::X4: return 4.0f;
        default: return 1.0f;
    }
}

}  // namespace

void do_mask(Context& ctx, bool full, float time_in_seconds, float density_boost) {
    const Simulation_Context& sim = ctx.sim_ctx;
    Program_Type program = Program_Type::Invalid;
    {
        BEGIN_OPENGL_BLOCK("Sim: Mask");
        upload_mask_buffers(sim);
        bind_inputs(ctx, Texture_Name::Advection);
        // Output goes to the next texture, so the simulated field stays current and unmasked for
        // the fast upscaled pass to read again.
        texture_bind_image(ctx, Texture_Name::Advection, 0, 1);
        const int32_t tier = shape_stack_tier(sim.uniforms_distance_ops_masks_max_depth);
        // A stack deeper than every program holds is not evaluated at all.
        if (tier == 0) return;
        program = tier_program(full ? Program_Type::Masking_2 : Program_Type::Masking_Minimal_2, tier);
        set_common_mask_uniforms(ctx, program, time_in_seconds, density_boost);
        auto n = chain_size(ctx, Texture_Name::Advection);
        execute_compute(ctx, program, n[0], n[1], n[2], true);
    }
    if (sim.upscaling == Upscaler_Setting::None) return;

    BEGIN_OPENGL_BLOCK("Sim: Mask Upscaled");
    const float u = upscale_factor(sim.upscaling);
    const auto up = chain_size(ctx, Texture_Name::Advection_Upscaled);
    if (sim.fast_upscaler) {
        // The fast path samples the simulation-sized field directly and writes at the upscaled
        // size, so it needs a program family of its own.
        bind_inputs(ctx, Texture_Name::Advection);
        texture_bind_image(ctx, Texture_Name::Advection_Upscaled, 0, 1);
        // The same depth as in the first pass, so the tier cannot be 0 here.
        const int32_t tier = shape_stack_tier(sim.uniforms_distance_ops_masks_max_depth);
        program = tier_program(full ? Program_Type::Masking_Upscaled_2 : Program_Type::Masking_Upscaled_Minimal_2, tier);
        set_common_mask_uniforms(ctx, program, time_in_seconds, density_boost);
    } else {
        // The same program as the first pass, whose other uniforms stand.
        bind_inputs(ctx, Texture_Name::Advection_Upscaled);
        texture_bind_image(ctx, Texture_Name::Advection_Upscaled, 0, 1);
    }
    {
        // Either masking family: not every program reads the upscaled size.
        const Shared_Uniforms shared;
        set_uniform_f32(ctx, program, "upscale", u);
        // The size comes from the upscaled texture itself and is not derived from the factor; the
        // two have to agree, such as factor 2 with 64 voxels becoming 128.
        set_uniform_i32x3_from_u32x3(ctx, program, up);
    }
    execute_compute(ctx, program, up[0], up[1], up[2], true);
}

}  // namespace pyrelith_simulator
