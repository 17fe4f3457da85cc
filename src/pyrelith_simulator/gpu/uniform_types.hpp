#pragma once
// The uniform blocks of the simulation settings: the solver's advection,
// emitter and collider blocks, the masking block, the gradient flags, and the
// render blocks of the final image (ray-march, post-process, stylisation).
//
// The passes upload a block field by field as named uniforms, never as a
// uniform buffer, so what binds a shader is the uniform's name and type; the
// in-memory order only fixes the order of the change hash. Each block's
// `for_each_uniform` yields (name, value) pairs in upload order with these
// value types: float, int32_t, uint32_t, bool, f32x3, f32x4 and i32x3; a
// pass hands them to the typed uniform setters, which skip names the program
// does not declare.

#include "pyrelith_simulator/gpu/record_fields.hpp"
#include "pyrelith_simulator/gpu/types_enums.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace pyrelith_simulator {

using f32x2 = std::array<float, 2>;
using f32x3 = std::array<float, 3>;
using f32x4 = std::array<float, 4>;
using i32x3 = std::array<int32_t, 3>;
using b32 = uint32_t;  // a 32-bit boolean

// Solver constants of one step. Uploaded as "sim_" + field name, except the
// fields marked as kept on the CPU.
struct Uniforms_Advect_Simulation {
    i32x3 num_voxels;
    float dt;
    float buoyancy, smoke_weight, force_tightness, fuel_weight;
    int32_t simulation_mode;  // not uploaded
    uint32_t sim_frame;       // not uploaded
    int32_t mask_shape;       // a Mask_Shape value
    float mask_intensity;
    float extinction_smoke_temperature, extinction_flames_loss, extinction_smoke_gain;
    float combustion_flames_gain, combustion_temperature_gain, combustion_fuel_loss;
    float reserved0;
    float combustion_ignition_temperature;
    float force_diffusion, temperature_diffusion, fuel_diffusion, smoke_diffusion;  // not uploaded
    float smoke_dissipation, flames_dissipation, combustion_gas_release;
    float flames_diffusion;  // not uploaded
    float temperature_cooling, fuel_OIF, mask_distance;
    f32x3 advection_offset;
    float overall_gravity, force_dissipation_rate, fuel_dissipation, fuel_dissipation_rate, smoke_dissipation_rate,
        flames_dissipation_rate, shredding_threshold_width;
    int32_t blocking_ground;  // not uploaded
    f32x3 wind_direction;
    float wind_speed, wind_chaos, shredding_intensity, shredding_temp_threshold;
    float reserved1;
    f32x3 wind_randomization;
    float combustion_prog_combustion, combustion_prog_extinction;
    int32_t start_forces, num_forces;
    float reserved2, reserved3, reserved4, reserved5, reserved6;  // never uploaded
    uint32_t reserved7, reserved8;                                // never uploaded
    int32_t reserved9;                                            // never uploaded
    f32x4 reserved10;                                             // never uploaded
    float flames_oxygen_weight;
    float color_diffusion;  // not uploaded
    uint32_t flags;         // bits of Advect_Simulation_Flags
};

// One emitter; the shader-side structure `Emitter` declares the same fields.
struct Uniforms_Advect_Emitter {
    float emit_pulse_cycle, temperature_strength, fuel_strength, smoke_strength, fuel_max, smoke_max, temperature_max,
        fuel_rate, smoke_rate, temperature_rate;
    f32x3 smoke_primary_color;
    float fuel_tightness, emit_active, smoke_tightness, emit_pulse_active, temperature_tightness, divergence_rate,
        velocity_transfer;
    int32_t start_shapes, num_shapes, start_forces, num_forces;
    float divergence_rnd_scale, divergence_rnd_intensity;
    int32_t divergence_rnd_seed;
    float divergence_rnd_speed;
    f32x3 emitter_albedo, emitter_emissive;
    uint32_t flags;  // bits of Advect_Emitter_Flags
    float emission_smoothness;
};

inline constexpr int max_uniform_emitters = 8;
inline constexpr int max_uniform_colliders = 8;

struct Uniforms_Advect_Limited {
    std::array<Uniforms_Advect_Emitter, max_uniform_emitters> emitter;
    int32_t emitterCount;  // valid entries of `emitter`, at most 8
};

// The solver block: `sim`, then the emitter list (the embedded limited block).
struct Uniforms_Advect : Uniforms_Advect_Limited {
    Uniforms_Advect_Simulation sim;
};

// One collider; the shader-side structure `Collider` declares the same fields.
struct Uniforms_Advect_Collider {
    f32x3 collider_albedo;
    float velocity_transfer_volume;
    f32x3 collider_emissive;
    float velocity_transfer_particle;
    int32_t start_shapes, num_shapes;
    float collider_active;
    uint32_t flags;  // bits of Advect_Collider_Flags
};

struct Uniforms_Colliders {
    std::array<Uniforms_Advect_Collider, max_uniform_colliders> collider;
    int32_t colliderCount;
};

struct Uniforms_Gradients {
    uint32_t gradient_flags;  // Uniforms_Gradients_Flags masks and the particle gradient bits
};

inline constexpr int max_modulations = 4;

// Masking, borders, volume post-process and modulation (index k of each
// modulation array belongs to modulation k).
struct Uniforms_Masking {
    b32 show_sim;
    int32_t start_shapes, num_shapes;
    float border_mask_ramp;
    b32 toggle_sharpening_technique;
    float x_minus_border, x_plus_border, y_minus_border, y_plus_border, z_minus_border, z_plus_border;
    float x_minus_width, x_plus_width, y_minus_width, y_plus_width, z_minus_width, z_plus_width;
    float motionblur_intensity, motionblur_min_intensity;
    int32_t smoke_mb_style, temperature_mb_style, fuel_mb_style, flames_mb_style, colored_smoke_mb_style;
    float sharpen_smoke_intensity, sharpen_fuel_intensity, sharpen_flames_intensity, sharpen_temperature_intensity,
        sharpen_colored_smoke_intensity;
    float sharpen_smoke_min_intensity, sharpen_fuel_min_intensity, sharpen_flames_min_intensity,
        sharpen_temperature_min_intensity, sharpen_colored_smoke_min_intensity;
    float dilate_smoke, dilate_temperature, dilate_flames, dilate_fuel, dilate_colored_smoke, dilate_min_smoke,
        dilate_min_temperature, dilate_min_flames, dilate_min_fuel, dilate_min_colored_smoke, dilate_softness;
    std::array<f32x4, max_modulations> modulation_noise_position;
    std::array<float, max_modulations> modulation_noise_adv, modulation_noise_size, modulation_noise_speed;
    std::array<int32_t, max_modulations> modulation_noise_octaves, modulation_noise_seed;
    std::array<float, max_modulations> modulation_noise_lacunarity, modulation_noise_gain,
        modulation_constant_amplitude;
    int32_t modulation_count;
    std::array<int32_t, max_modulations> modulation_source_combustion, modulation_mask_source,
        modulation_target_combustion;
    std::array<float, max_modulations> modulation_bias, modulation_gain, modulation_source_min, modulation_source_max,
        modulation_mask_min, modulation_mask_max, modulation_target_mask_min, modulation_target_mask_max,
        modulation_min_intensity, modulation_max_intensity;
    std::array<int32_t, max_modulations> modulation_per_octave_ramp, modulation_source_ramp, modulation_mask_ramp;
    int32_t volume_post_process;  // a Volume_Post_Process_Type value
};

// Stylisation of the final image.
struct Uniforms_Postprocess_Secondary {
    float tonemap_dithering;
    int32_t rendering_style;  // Rendering_Style
    int32_t quantization_RGB, pixel_size, dither_type;
    float quantization_dithering;
    int32_t quantization_Hue, quantization_Value, quantization_Saturation;
    float kuwahara_intensity, chromatic_abb_distort;
    int32_t chromatic_abb_iterations;
    f32x3 edge_detect_color;
    float edge_detect_ramp;
    int32_t edge_detect_style;  // Edge_Detect_Style
    float edge_detect_base;
    int32_t vignette_width, vignette_offset;
    float vignette_roundness, vignette_intensity;
    // Parameters of the extra stylisation filters (their own passes).
    float post_proc_extra_AKF_radius, post_proc_extra_AKF_anisotropy, post_proc_extra_FDOG_sigma_m,
        post_proc_extra_FDOG_phi, post_proc_extra_FXDOG_sigma_m, post_proc_extra_FXDOG_contrast,
        post_proc_extra_FXDOG_luminosity, post_proc_extra_GAU_sigma, post_proc_extra_AKF_sharpness,
        post_proc_extra_LIC_sigma, post_proc_extra_P_FDOG_sigma_e, post_proc_extra_P_FDOG_sigma_r,
        post_proc_extra_P_FDOG_tau, post_proc_extra_P_FXDOG_sigma, post_proc_extra_P_FXDOG_k,
        post_proc_extra_P_FXDOG_p;
    float remap_ramp;
    int32_t remap_style;  // Color_Remap_Style
    bool remap_weight_channels;
    float remap_dither_intensity;
    int32_t remap_dither_type;  // Color_Remap_Dither_type
    int32_t remap_dither_size;
};

// Tone mapping and image adjustments.
struct Uniforms_Postprocess {
    int32_t frame_count;
    int32_t hdr_tonemapping_mode;  // Tonemapping_Mode
    float exposure, real_gamma, color_vibrance;
    bool checkerboard_rendering;
    float bloom_intensity, bloom_radius, brightness, contrast, saturation;
    int32_t frame_oddness;  // 0 or 1, alternating every frame
};

// How the volume is coloured, ray-marched and lit, the camera, and the layer
// being rendered.
struct Uniforms_Raymarch {
    float smoke_R_ramp, smoke_G_ramp, smoke_B_ramp;
    int32_t smoke_coloring_source;  // Smoke_Coloring_Type
    float smoke_remap_offset, smoke_remap_scale;
    float smoke_remap_ramp;
    bool smoke_remap_by_temp;
    float smoke_remap_offset_temp, smoke_remap_scale_temp;
    f32x4 color_thin_smoke;
    f32x4 color_dense_smoke;
    float smoke_density_scale;
    float flames_density_scale;
    float density_clamp;
    f32x3 cam_f;
    int32_t rendering_style;  // Rendering_Style
    f32x3 cam_r;
    int32_t simulation_mode;  // Simulation_Mode
    f32x3 cam_u;
    Render_Layer render_layer;
    f32x3 cam_pos;
    bool checkerboard_rendering;
    float translucency_limit;
    float translucency_sharpen;
    float element_smoke_level;
    float element_flames_level;
    bool raymarch_sharpening;
    bool raymarch_tricubic;
    bool raymarch_accelerator;
    float scattering_intensity;
    float scattering_intensity_shapes;
    bool show_bbox;
    float scaling;
    float raymarch_tricubic_intensity;
    float raymarch_sharpening_intensityS, raymarch_sharpening_intensityF, raymarch_sharpening_intensityT;
    float depth_min, depth_max;
    float temperature_range_min, temperature_range_max;
    float smoke_range_min, smoke_range_max;
    int32_t channels_swizzling;  // Swizzle_Components
    bool raymarch_tricubic_smoke;
    f32x3 color_fuel;
    float fuel_density_scale, fuel_density_min;
    float flames_density_min;
    float smoke_density_min;
    bool raymarch_tricubic_shadows;
    float raymarch_step_len;
    bool raymarch_dithering;
    float raymarch_dithering_intensity;
    float element_fuel_level;
    float smoke_density_clamp;
    float derivative_normal_low;
    float masking_intensity;
    bool show_shapes;
    bool raymarch_tricubic_ambient;
    bool raymarch_accelerator_mip;
    bool raymarch_HQgradients;
    float derivative_normal_med, derivative_normal_high;
    bool unlit_mode;  // kept in the block, never uploaded
    int32_t frame_count;
    float scattering_intensity_ground;
    f32x3 precomputed_light_dir;
    bool use_precomputed_light_dir;
    float flames_alpha;
    float flames_remap_offset, flames_remap_scale;
    float flames_remap_ramp;
    bool flames_remap_clamp;
    f32x4 flames_Ramp_color;
    float flames_masking_by_flames, flames_masking_by_density;
    float flames_R_ramp, flames_G_ramp, flames_B_ramp;
    float blackbody_scale;
    bool masking_active;
    float masking_ramp;
    float masking_reference;
    float masking_width;
    float translucency_min, translucency_scale;
    float powder_intensity;
    int32_t flames_coloring_source;  // Flames_Coloring_Type
    int32_t frame_oddness;           // 0 or 1, as in Uniforms_Postprocess
    f32x3 ao_intensity_em;
    float ao_max_attenuation_em;
    f32x3 ao_intensity_dl;
    bool ao_active;
    float ao_radius;
    float ao_max_attenuation_dl;
    float flames_range_min, flames_range_max;
    bool use_orthographic;
    float orthographic_width;
};

// ---- Upload order -------------------------------------------------------

#define PYS_U(f) v(std::string_view(#f), b.f);

namespace detail {
// A field as its uniform: enumerations go as int.
template <class V, class T>
void upload_field(V& v, std::string_view name, const T& value) {
    if constexpr (std::is_enum_v<T>) {
        v(name, static_cast<int32_t>(value));
    } else {
        v(name, value);
    }
}

// "prefix" + "name" in a stack buffer: uploads run every frame and must not
// allocate.
struct Uniform_Name {
    char text[64];
    size_t size;
    Uniform_Name(std::string_view prefix, std::string_view name) {
        auto r = fmt::format_to_n(text, sizeof text, "{}{}", prefix, name);
        size = std::min(r.size, sizeof text);
    }
    Uniform_Name(std::string_view array, int index, std::string_view field) {
        auto r = fmt::format_to_n(text, sizeof text, "{}[{}].{}", array, index, field);
        size = std::min(r.size, sizeof text);
    }
    operator std::string_view() const { return {text, size}; }
};
}  // namespace detail

// The 12 uniforms of the post-process block: every field in declaration
// order under its name.
template <class V>
void for_each_uniform(const Uniforms_Postprocess& b, V&& v) {
    for_each_field(b, [&](std::string_view name, const auto& f, bool) { detail::upload_field(v, name, f); });
}

// The ray-march block: every field in declaration order under its name except
// `unlit_mode` (100 uniforms); the layer goes as an int.
template <class V>
void for_each_uniform(const Uniforms_Raymarch& b, V&& v) {
    for_each_field(b, [&](std::string_view name, const auto& f, bool) {
        if (name != "unlit_mode") detail::upload_field(v, name, f);
    });
}

// The stylisation uniforms of the secondary post-process, in its upload
// order; the post_proc_extra_ fields belong to the extra filter passes.
template <class V>
void for_each_uniform(const Uniforms_Postprocess_Secondary& b, V&& v) {
    PYS_U(tonemap_dithering) PYS_U(rendering_style) PYS_U(quantization_RGB) PYS_U(pixel_size) PYS_U(dither_type)
    PYS_U(quantization_dithering) PYS_U(quantization_Hue) PYS_U(quantization_Value) PYS_U(quantization_Saturation)
    PYS_U(kuwahara_intensity) PYS_U(chromatic_abb_distort) PYS_U(chromatic_abb_iterations) PYS_U(edge_detect_color)
    PYS_U(edge_detect_ramp) PYS_U(edge_detect_style) PYS_U(edge_detect_base) PYS_U(vignette_width)
    PYS_U(vignette_offset) PYS_U(vignette_roundness) PYS_U(vignette_intensity) PYS_U(remap_ramp)
    PYS_U(remap_dither_intensity) PYS_U(remap_style) PYS_U(remap_dither_type) PYS_U(remap_dither_size)
    PYS_U(remap_weight_channels)
}

template <class V>
void for_each_uniform(const Uniforms_Gradients& b, V&& v) {
    PYS_U(gradient_flags)
}

#undef PYS_U

// The fields of the solver constants that stay on the CPU (the diffusion
// amounts go to the diffusion pass as uniforms of their own).
inline bool kept_on_cpu(std::string_view field) {
    constexpr std::string_view kept[] = {"simulation_mode", "sim_frame",       "force_diffusion",
                                         "temperature_diffusion", "fuel_diffusion", "smoke_diffusion",
                                         "flames_diffusion", "blocking_ground",  "color_diffusion"};
    return field.starts_with("reserved") || std::find(std::begin(kept), std::end(kept), field) != std::end(kept);
}

// The solver constants as "sim_" + field name in declaration order, leaving
// out what the CPU keeps.
template <class V>
void for_each_uniform(const Uniforms_Advect_Simulation& b, V&& v) {
    for_each_field(b, [&](std::string_view name, const auto& f, bool) {
        if (!kept_on_cpu(name)) v(std::string_view(detail::Uniform_Name("sim_", name)), f);
    });
}

// One emitter as "emitter[index].field", in the emitter upload's own order
// (`emission_smoothness` follows `smoke_tightness`), which the lighting and
// shape passes also use for single emitters.
template <class V>
void for_each_uniform(const Uniforms_Advect_Emitter& e, int index, V&& v) {
#define PYS_U(f) v(std::string_view(detail::Uniform_Name("emitter", index, #f)), e.f);
    PYS_U(emit_pulse_cycle) PYS_U(temperature_strength) PYS_U(fuel_strength) PYS_U(smoke_strength) PYS_U(fuel_max)
    PYS_U(smoke_max) PYS_U(temperature_max) PYS_U(fuel_rate) PYS_U(smoke_rate) PYS_U(temperature_rate)
    PYS_U(smoke_primary_color) PYS_U(fuel_tightness) PYS_U(emit_active) PYS_U(smoke_tightness)
    PYS_U(emission_smoothness) PYS_U(emit_pulse_active) PYS_U(temperature_tightness) PYS_U(divergence_rate)
    PYS_U(velocity_transfer) PYS_U(start_shapes) PYS_U(num_shapes) PYS_U(start_forces) PYS_U(num_forces)
    PYS_U(divergence_rnd_scale) PYS_U(divergence_rnd_intensity) PYS_U(divergence_rnd_seed)
    PYS_U(divergence_rnd_speed) PYS_U(emitter_albedo) PYS_U(emitter_emissive) PYS_U(flags)
#undef PYS_U
}

// The emitters below `emitterCount`, then the int "emitterCount". A count
// outside 0..8 is clamped: the array holds 8, and the count uploaded is the
// clamped one, so shaders never read entries that were not set.
template <class V>
void for_each_uniform(const Uniforms_Advect_Limited& b, V&& v) {
    const int count = std::clamp(b.emitterCount, 0, max_uniform_emitters);
    for (int i = 0; i < count; ++i) for_each_uniform(b.emitter[static_cast<size_t>(i)], i, v);
    v(std::string_view("emitterCount"), static_cast<int32_t>(count));
}

// The solver block: the constants, then the emitters.
template <class V>
void for_each_uniform(const Uniforms_Advect& b, V&& v) {
    for_each_uniform(b.sim, v);
    for_each_uniform(static_cast<const Uniforms_Advect_Limited&>(b), v);
}

// The colliders below `colliderCount` as "collider[i].field" in upload
// order, then the int "colliderCount" (clamped like the emitter count).
template <class V>
void for_each_uniform(const Uniforms_Colliders& b, V&& v) {
    const int count = std::clamp(b.colliderCount, 0, max_uniform_colliders);
    for (int i = 0; i < count; ++i) {
        const Uniforms_Advect_Collider& c = b.collider[static_cast<size_t>(i)];
#define PYS_U(f) v(std::string_view(detail::Uniform_Name("collider", i, #f)), c.f);
        PYS_U(start_shapes) PYS_U(num_shapes) PYS_U(collider_albedo) PYS_U(collider_emissive)
        PYS_U(velocity_transfer_volume) PYS_U(velocity_transfer_particle) PYS_U(collider_active) PYS_U(flags)
#undef PYS_U
    }
    v(std::string_view("colliderCount"), static_cast<int32_t>(count));
}

}  // namespace pyrelith_simulator

namespace pyrelith_simulator {

// ---- Upload into a program ----------------------------------------------

// Sets every uniform of `block` on `program` through the typed setters of the
// context (set_uniform_f32, _i32, _u32, _bool, _f32x3, _f32x4, _i32x3), which
// make the program current and skip names it does not declare: a block goes
// whole to every program of a pass, each declaring the fields it reads, so
// the uniform name checks let these through (begin_uniform_block). The
// setters are found with the context's type, so this header needs no GPU
// headers.
template <class Context, class Program>
struct Uniform_Setter {
    Context& ctx;
    Program program;
    template <class T>
    void operator()(std::string_view name, T value) const {
        [[maybe_unused]] const auto block = begin_uniform_block(ctx);
        if constexpr (std::is_same_v<T, float>) {
            set_uniform_f32(ctx, program, name, value);
        } else if constexpr (std::is_same_v<T, int32_t>) {
            set_uniform_i32(ctx, program, name, value);
        } else if constexpr (std::is_same_v<T, uint32_t>) {
            set_uniform_u32(ctx, program, name, value);
        } else if constexpr (std::is_same_v<T, bool>) {
            set_uniform_bool(ctx, program, name, value);
        } else if constexpr (std::is_same_v<T, f32x3>) {
            set_uniform_f32x3(ctx, program, name, value);
        } else if constexpr (std::is_same_v<T, f32x4>) {
            set_uniform_f32x4(ctx, program, name, value);
        } else {
            static_assert(std::is_same_v<T, i32x3>, "a uniform of a type without a setter");
            set_uniform_i32x3(ctx, program, name, value);
        }
    }
};

template <class Context, class Program, class Block>
void upload_uniforms(Context& ctx, Program program, const Block& block) {
    for_each_uniform(block, Uniform_Setter<Context, Program>{ctx, program});
}

// The 12 uniforms of the post-process block.
template <class Context, class Program>
void do_update_uniforms_postprocess(Context& ctx, Program program, const Uniforms_Postprocess& block) {
    upload_uniforms(ctx, program, block);
}

// The 100 uniforms of the ray-march block (all but `unlit_mode`).
template <class Context, class Program>
void do_update_uniforms_raymarch(Context& ctx, Program program, const Uniforms_Raymarch& block) {
    upload_uniforms(ctx, program, block);
}

// The sim_ constants, the emitters below the count, then "emitterCount".
template <class Context, class Program>
void do_update_uniforms_advect(Context& ctx, Program program, const Uniforms_Advect& block) {
    upload_uniforms(ctx, program, block);
}

// One emitter under "emitter[index].field".
template <class Context, class Program>
void do_update_uniforms_advect_emitter(Context& ctx, Program program, const Uniforms_Advect_Emitter& emitter,
                                       int index) {
    for_each_uniform(emitter, index, Uniform_Setter<Context, Program>{ctx, program});
}

// The colliders below the count, then "colliderCount".
template <class Context, class Program>
void do_update_uniforms_colliders(Context& ctx, Program program, const Uniforms_Colliders& block) {
    upload_uniforms(ctx, program, block);
}

// The shapes a program tests against: the colliders, the emitters below their
// (clamped) count, then "emitterCount".
template <class Context, class Program>
void do_update_uniforms_shapes(Context& ctx, Program program, const Uniforms_Colliders& colliders,
                               const Uniforms_Advect_Limited& emitters) {
    do_update_uniforms_colliders(ctx, program, colliders);
    upload_uniforms(ctx, program, emitters);
}

// ---- Values the set-up derives for the render blocks --------------------

// offset + scale x value maps the range [min, max] onto 0..1 (a reversed
// range maps it onto 1..0). A range of zero width is held at a width of 1e-6
// with its direction, so the shaders get a hard step instead of infinities.
struct Remap {
    float offset;
    float scale;
};
Remap remap_from_range(float min, float max);

// Start and slope of the flame translucency ramp: when off, a start of 10000
// and slope 1, which never darkens flames. A zero width is held at 1e-6.
Remap translucency_ramp(bool active, float level, float width);

// A scattering percentage as the shaders take it: 10^(percent / 100) - 1.
float scattering_intensity_from_percent(float percent);

// Before the volume ray-march of a frame: the combined layer, no bounding
// box, and checkerboard rendering only when the viewport asks for it and no
// backplate is shown.
void raymarch_overrides_for_frame(Uniforms_Raymarch& block, bool vp_checkerboard_rendering, bool backplates_shown);

// For the passes of a six-point capture: the layer it renders (Normal,
// SixPoints1 or SixPoints2), no checkerboard, accelerator or shapes, and the
// mip accelerator as the settings have it.
void raymarch_overrides_for_sixpoint(Uniforms_Raymarch& block, Render_Layer layer, bool raymarch_accelerator_mip);

// sRGB-like node colour to the ray-march's linear colour: r, g and b raised to
// the power 2.2, alpha unchanged.
f32x4 linear_color(f32x4 color);

}  // namespace pyrelith_simulator
