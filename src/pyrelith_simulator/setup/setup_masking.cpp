/*
 * Prepares the masking settings for the shaders and sends them as named uniforms. The post-process
 * choice is first reduced to weight vectors with one component per volume channel, so a shader can
 * apply weights instead of branching on styles. In colored smoke mode the last three channels
 * share one set of settings, and modulations that depend on combustion are switched off in the
 * shared masking state before it is sent. The "dt" uniform carries the reciprocal of the time
 * step, so a step of 0.04 is sent as 25.
 */
#include "pyrelith_simulator/setup/setup_masking.hpp"

#include "pyrelith_simulator/gpu/texture.hpp"

#include <fmt/format.h>

namespace pyrelith_simulator {

// Builds the name of one member in a shader array of structs: index 2 and field "x" give
// "emitter[2].x". The text has to match the shader's declaration exactly, as for the colliders
// below.
std::string advect_emitter_uniform_name(int32_t index, std::string_view field) {
    return fmt::format("emitter[{}].{}", index, field);
}

std::string advect_collider_uniform_name(int32_t index, std::string_view field) {
    return fmt::format("collider[{}].{}", index, field);
}

Mask_Weights mask_post_process_weights(const Uniforms_Masking& m, bool colored_smoke) {
    Mask_Weights w;
    // One motion-blur style sets one component of one of the three vectors.
    auto style = [&](int32_t s, size_t component) {
        // A style outside 1 to 3 sets nothing, so that channel gets no motion-blur weight from
        // this call.
        if (s == 1) w.box[component] = 1;
        if (s == 2) w.gaussian[component] = 1;
        if (s == 3) w.max[component] = 1;
    };
    // Component 0 is smoke. It is set ahead of the switch, so the smoke style counts under every
    // post-process type, while the other three channels need Motion_Blur.
    style(m.smoke_mb_style, 0);
    switch (static_cast<Volume_Post_Process_Type>(m.volume_post_process)) {
    case Volume_Post_Process_Type::Motion_Blur:
        if (colored_smoke) {
            for (size_t c = 1; c < 4; ++c) style(m.colored_smoke_mb_style, c);
        } else {
            style(m.temperature_mb_style, 1);
            style(m.fuel_mb_style, 2);
            style(m.flames_mb_style, 3);
        }
        break;
    case Volume_Post_Process_Type::Sharpen: {
        const float c = m.sharpen_colored_smoke_intensity;
        // The signs are flipped here, so an intensity of 0.5 is sent as -0.5. Dilate amounts below
        // keep their sign.
        w.sharpen = colored_smoke ? f32x4{-m.sharpen_smoke_intensity, -c, -c, -c}
                                  : f32x4{-m.sharpen_smoke_intensity, -m.sharpen_temperature_intensity,
                                          -m.sharpen_fuel_intensity, -m.sharpen_flames_intensity};
        break;
    }
    case Volume_Post_Process_Type::Dilate: {
        const float c = m.dilate_colored_smoke;
        w.dilate = colored_smoke ? f32x4{m.dilate_smoke, c, c, c}
                                 : f32x4{m.dilate_smoke, m.dilate_temperature, m.dilate_fuel, m.dilate_flames};
        break;
    }
    default: break;
    }
    return w;
}

// Switches a modulation slot off by giving it the target 1000 when its mask, source or target
// needs combustion data. The slot stays in place, so the count and the other slots' indices still
// hold. The change is made in the caller's struct and the old target is lost until the struct is
// filled again; a second run changes nothing.
void disable_combustion_modulations(Uniforms_Masking& m) {
    auto combustion_only_mask = [](int32_t s) { return (s >= 2 && s <= 4) || (s >= 9 && s <= 11); };
    // The same pattern as the mask ranges, but each number is one lower, so the two lists must not
    // be swapped.
    auto combustion_only_source = [](int32_t s) { return (s >= 1 && s <= 3) || (s >= 8 && s <= 10); };
    // Looks at the last digit of targets below 50: 23 is caught, while 20, 26 and 51 pass. The
    // replacement value 1000 passes too.
    auto writes_more_than_smoke = [](int32_t t) { return t >= 0 && t < 50 && t % 10 >= 1 && t % 10 <= 5; };
    for (size_t k = 0; k < static_cast<size_t>(max_modulations); ++k) {
        if (combustion_only_mask(m.modulation_mask_source[k]) ||
            combustion_only_source(m.modulation_source_combustion[k]) ||
            writes_more_than_smoke(m.modulation_target_combustion[k]))
            m.modulation_target_combustion[k] = 1000;
    }
}

// Expects the masking uniforms to be filled already, and may change their modulation targets in
// colored smoke mode.
void set_common_mask_uniforms(Context& ctx, Program_Type program, float time_in_seconds, float density_offset) {
    // One set for every masking program, each declaring what its variant reads.
    const Shared_Uniforms shared;
    Simulation_Context& sim = ctx.sim_ctx;
    Uniforms_Masking& m = sim.masking_uniforms;
    const bool colored_smoke = sim.simulation_mode == Simulation_Mode::Colored_Smoke;

    set_uniform_f32(ctx, program, "time_in_seconds", time_in_seconds);
    // The grid size comes from the advection texture itself, so that texture's size must be up to
    // date before this call.
    set_uniform_i32x3(ctx, program, "size", ctx.textures[static_cast<size_t>(Texture_Name::Advection)].size);
    set_uniform_i32(ctx, program, "start_shapes", m.start_shapes);
    set_uniform_i32(ctx, program, "num_shapes", m.num_shapes);
    set_uniform_f32(ctx, program, "border_mask_ramp", m.border_mask_ramp);
    set_uniform_f32(ctx, program, "x_minus_border", m.x_minus_border);
    set_uniform_f32(ctx, program, "x_plus_border", m.x_plus_border);
    set_uniform_f32(ctx, program, "y_minus_border", m.y_minus_border);
    set_uniform_f32(ctx, program, "y_plus_border", m.y_plus_border);
    set_uniform_f32(ctx, program, "z_minus_border", m.z_minus_border);
    set_uniform_f32(ctx, program, "z_plus_border", m.z_plus_border);
    set_uniform_f32(ctx, program, "x_minus_width", m.x_minus_width);
    set_uniform_f32(ctx, program, "x_plus_width", m.x_plus_width);
    set_uniform_f32(ctx, program, "y_minus_width", m.y_minus_width);
    set_uniform_f32(ctx, program, "y_plus_width", m.y_plus_width);
    set_uniform_f32(ctx, program, "z_minus_width", m.z_minus_width);
    set_uniform_f32(ctx, program, "z_plus_width", m.z_plus_width);

    set_uniform_f32(ctx, program, "upscale", 1.0f);
    // No time step yet: no division by zero.
    set_uniform_f32(ctx, program, "dt", sim.timestep > 0 ? 1.0f / sim.timestep : 0.0f);
    set_uniform_f32(ctx, program, "motionblur_intensity", m.motionblur_intensity);

    const Mask_Weights w = mask_post_process_weights(m, colored_smoke);
    set_uniform_i32(ctx, program, "volume_post_process", m.volume_post_process);
    set_uniform_f32x4(ctx, program, "weight_box", w.box);
    set_uniform_f32x4(ctx, program, "weight_gaussian", w.gaussian);
    set_uniform_f32x4(ctx, program, "weight_max", w.max);
    set_uniform_f32x4(ctx, program, "weight_sharpen", w.sharpen);
    set_uniform_f32x4(ctx, program, "weight_dilate", w.dilate);
    set_uniform_f32(ctx, program, "dilate_softness", m.dilate_softness);

    // Hiding the simulation zeroes the smoke scale but still sends the minimum and clamp. The
    // offset is added while both are percentages: 10 plus 90 gives a scale of 1.0.
    const bool show = m.show_sim != 0;
    set_uniform_f32(ctx, program, "smoke_density_scale", show ? (density_offset + sim.smoke_density_scale) * 0.01f : 0.0f);
    set_uniform_f32(ctx, program, "smoke_density_min", sim.smoke_density_min * 0.01f);
    set_uniform_f32(ctx, program, "smoke_density_clamp", sim.smoke_density_clamp * 0.01f);
    // Colored smoke has no fuel or flames settings to apply, so these uniforms get a neutral scale
    // of 1 and minimum of 0, even when the simulation is hidden.
    if (colored_smoke) {
        set_uniform_f32(ctx, program, "fuel_density_scale", 1.0f);
        set_uniform_f32(ctx, program, "fuel_density_min", 0.0f);
        set_uniform_f32(ctx, program, "flames_density_scale", 1.0f);
        set_uniform_f32(ctx, program, "flames_density_min", 0.0f);
    } else {
        // The test is for exactly 1.0, so a level of 0.99 counts as not shown.
        const bool fuel_shown = sim.uniforms_raymarch.element_fuel_level == 1.0f;
        const bool flames_shown = sim.uniforms_raymarch.element_flames_level == 1.0f;
        set_uniform_f32(ctx, program, "fuel_density_scale", show && fuel_shown ? sim.fuel_density_scale * 0.01f : 0.0f);
        set_uniform_f32(ctx, program, "fuel_density_min", sim.fuel_density_min * 0.01f);
        set_uniform_f32(ctx, program, "flames_density_min", flames_shown ? sim.flames_density_min * 0.01f : 0.0f);
        set_uniform_f32(ctx, program, "flames_density_scale", show ? sim.flames_density_scale * 0.01f : 0.0f);
    }

    set_uniform_i32(ctx, program, "modulation_count", m.modulation_count);
    // Has to run before the targets are sent below, or the shader would still receive the
    // combustion targets.
    if (colored_smoke) disable_combustion_modulations(m);

    // Both helpers read slots 0 to 3, so max_modulations must be at least 4, and a fifth slot
    // would not reach the shader without a wider uniform.
    auto v4 = [](const std::array<float, max_modulations>& a) { return f32x4{a[0], a[1], a[2], a[3]}; };
    auto i4 = [](const std::array<int32_t, max_modulations>& a) { return std::array<int32_t, 4>{a[0], a[1], a[2], a[3]}; };
    set_uniform_i32x4(ctx, program, "modulation_mask_source", i4(m.modulation_mask_source));
    set_uniform_i32x4(ctx, program, "modulation_source_combustion", i4(m.modulation_source_combustion));
    set_uniform_i32x4(ctx, program, "modulation_target_combustion", i4(m.modulation_target_combustion));
    set_uniform_f32x4(ctx, program, "modulation_source_min", v4(m.modulation_source_min));
    set_uniform_f32x4(ctx, program, "modulation_source_max", v4(m.modulation_source_max));
    set_uniform_f32x4(ctx, program, "modulation_mask_min", v4(m.modulation_mask_min));
    set_uniform_f32x4(ctx, program, "modulation_mask_max", v4(m.modulation_mask_max));
    set_uniform_f32x4(ctx, program, "modulation_target_mask_min", v4(m.modulation_target_mask_min));
    set_uniform_f32x4(ctx, program, "modulation_target_mask_max", v4(m.modulation_target_mask_max));
    set_uniform_f32x4(ctx, program, "modulation_min_intensity", v4(m.modulation_min_intensity));
    set_uniform_f32x4(ctx, program, "modulation_max_intensity", v4(m.modulation_max_intensity));
    set_uniform_f32(ctx, program, "max_temperature", 4400.0f);
    set_uniform_i32x4(ctx, program, "modulation_per_octave_ramp", i4(m.modulation_per_octave_ramp));
    set_uniform_i32x4(ctx, program, "modulation_source_ramp", i4(m.modulation_source_ramp));
    set_uniform_i32x4(ctx, program, "modulation_mask_ramp", i4(m.modulation_mask_ramp));
    // One row of four per slot.
    std::array<float, 16> position{};
    // Component c of slot r lands at index c * 4 + r, so component 1 of slot 2 goes to index 6.
    // Taken as a column-major matrix, row r then holds the position of slot r.
    for (size_t r = 0; r < 4; ++r)
        for (size_t c = 0; c < 4; ++c) position[c * 4 + r] = m.modulation_noise_position[r][c];
    set_uniform_f32x4x4(ctx, program, "modulation_noise_position", position);
    set_uniform_f32x4(ctx, program, "modulation_noise_size", v4(m.modulation_noise_size));
    set_uniform_f32x4(ctx, program, "modulation_noise_adv", v4(m.modulation_noise_adv));
    set_uniform_f32x4(ctx, program, "modulation_noise_speed", v4(m.modulation_noise_speed));
    set_uniform_i32x4(ctx, program, "modulation_noise_octaves", i4(m.modulation_noise_octaves));
    set_uniform_i32x4(ctx, program, "modulation_noise_seed", i4(m.modulation_noise_seed));
    set_uniform_f32x4(ctx, program, "modulation_noise_lacunarity", v4(m.modulation_noise_lacunarity));
    set_uniform_f32x4(ctx, program, "modulation_noise_gain", v4(m.modulation_noise_gain));
    set_uniform_f32x4(ctx, program, "modulation_constant_amplitude", v4(m.modulation_constant_amplitude));
    set_uniform_bool(ctx, program, "coloredSmokeMode", colored_smoke);
}

}  // namespace pyrelith_simulator
