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

#include "pyrelith_simulator/types_enums.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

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

// The 12 uniforms of the post-process block, in declaration order.
template <class V>
void for_each_uniform(const Uniforms_Postprocess& b, V&& v) {
    PYS_U(frame_count) PYS_U(hdr_tonemapping_mode) PYS_U(exposure) PYS_U(real_gamma) PYS_U(color_vibrance)
    PYS_U(checkerboard_rendering) PYS_U(bloom_intensity) PYS_U(bloom_radius) PYS_U(brightness) PYS_U(contrast)
    PYS_U(saturation) PYS_U(frame_oddness)
}

// The ray-march block: every field in declaration order except `unlit_mode`
// (100 uniforms); the layer goes as an int.
template <class V>
void for_each_uniform(const Uniforms_Raymarch& b, V&& v) {
    PYS_U(smoke_R_ramp) PYS_U(smoke_G_ramp) PYS_U(smoke_B_ramp) PYS_U(smoke_coloring_source)
    PYS_U(smoke_remap_offset) PYS_U(smoke_remap_scale) PYS_U(smoke_remap_ramp) PYS_U(smoke_remap_by_temp)
    PYS_U(smoke_remap_offset_temp) PYS_U(smoke_remap_scale_temp) PYS_U(color_thin_smoke) PYS_U(color_dense_smoke)
    PYS_U(smoke_density_scale) PYS_U(flames_density_scale) PYS_U(density_clamp) PYS_U(cam_f) PYS_U(rendering_style)
    PYS_U(cam_r) PYS_U(simulation_mode) PYS_U(cam_u)
    v(std::string_view("render_layer"), static_cast<int32_t>(b.render_layer));
    PYS_U(cam_pos) PYS_U(checkerboard_rendering) PYS_U(translucency_limit) PYS_U(translucency_sharpen)
    PYS_U(element_smoke_level) PYS_U(element_flames_level) PYS_U(raymarch_sharpening) PYS_U(raymarch_tricubic)
    PYS_U(raymarch_accelerator) PYS_U(scattering_intensity) PYS_U(scattering_intensity_shapes) PYS_U(show_bbox)
    PYS_U(scaling) PYS_U(raymarch_tricubic_intensity) PYS_U(raymarch_sharpening_intensityS)
    PYS_U(raymarch_sharpening_intensityF) PYS_U(raymarch_sharpening_intensityT) PYS_U(depth_min) PYS_U(depth_max)
    PYS_U(temperature_range_min) PYS_U(temperature_range_max) PYS_U(smoke_range_min) PYS_U(smoke_range_max)
    PYS_U(channels_swizzling) PYS_U(raymarch_tricubic_smoke) PYS_U(color_fuel) PYS_U(fuel_density_scale)
    PYS_U(fuel_density_min) PYS_U(flames_density_min) PYS_U(smoke_density_min) PYS_U(raymarch_tricubic_shadows)
    PYS_U(raymarch_step_len) PYS_U(raymarch_dithering) PYS_U(raymarch_dithering_intensity) PYS_U(element_fuel_level)
    PYS_U(smoke_density_clamp) PYS_U(derivative_normal_low) PYS_U(masking_intensity) PYS_U(show_shapes)
    PYS_U(raymarch_tricubic_ambient) PYS_U(raymarch_accelerator_mip) PYS_U(raymarch_HQgradients)
    PYS_U(derivative_normal_med) PYS_U(derivative_normal_high) PYS_U(frame_count) PYS_U(scattering_intensity_ground)
    PYS_U(precomputed_light_dir) PYS_U(use_precomputed_light_dir) PYS_U(flames_alpha) PYS_U(flames_remap_offset)
    PYS_U(flames_remap_scale) PYS_U(flames_remap_ramp) PYS_U(flames_remap_clamp) PYS_U(flames_Ramp_color)
    PYS_U(flames_masking_by_flames) PYS_U(flames_masking_by_density) PYS_U(flames_R_ramp) PYS_U(flames_G_ramp)
    PYS_U(flames_B_ramp) PYS_U(blackbody_scale) PYS_U(masking_active) PYS_U(masking_ramp) PYS_U(masking_reference)
    PYS_U(masking_width) PYS_U(translucency_min) PYS_U(translucency_scale) PYS_U(powder_intensity)
    PYS_U(flames_coloring_source) PYS_U(frame_oddness) PYS_U(ao_intensity_em) PYS_U(ao_max_attenuation_em)
    PYS_U(ao_intensity_dl) PYS_U(ao_active) PYS_U(ao_radius) PYS_U(ao_max_attenuation_dl) PYS_U(flames_range_min)
    PYS_U(flames_range_max) PYS_U(use_orthographic) PYS_U(orthographic_width)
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

// The solver constants as "sim_" + field name, leaving out what the CPU keeps.
template <class V>
void for_each_uniform(const Uniforms_Advect_Simulation& b, V&& v) {
#define PYS_U(f) v(std::string_view("sim_" #f), b.f);
    PYS_U(num_voxels) PYS_U(dt) PYS_U(buoyancy) PYS_U(smoke_weight) PYS_U(force_tightness) PYS_U(fuel_weight)
    PYS_U(mask_shape) PYS_U(mask_intensity) PYS_U(extinction_smoke_temperature) PYS_U(extinction_flames_loss)
    PYS_U(extinction_smoke_gain) PYS_U(combustion_flames_gain) PYS_U(combustion_temperature_gain)
    PYS_U(combustion_fuel_loss) PYS_U(combustion_ignition_temperature) PYS_U(smoke_dissipation)
    PYS_U(flames_dissipation) PYS_U(combustion_gas_release) PYS_U(temperature_cooling) PYS_U(fuel_OIF)
    PYS_U(mask_distance) PYS_U(advection_offset) PYS_U(overall_gravity) PYS_U(force_dissipation_rate)
    PYS_U(fuel_dissipation) PYS_U(fuel_dissipation_rate) PYS_U(smoke_dissipation_rate)
    PYS_U(flames_dissipation_rate) PYS_U(shredding_threshold_width) PYS_U(wind_direction) PYS_U(wind_speed)
    PYS_U(wind_chaos) PYS_U(shredding_intensity) PYS_U(shredding_temp_threshold) PYS_U(wind_randomization)
    PYS_U(combustion_prog_combustion) PYS_U(combustion_prog_extinction) PYS_U(start_forces) PYS_U(num_forces)
    PYS_U(flames_oxygen_weight) PYS_U(flags)
#undef PYS_U
}

namespace detail {
// "array[i].field" in a stack buffer: uploads run every frame and must not
// allocate.
struct Element_Name {
    char text[64];
    size_t size;
    Element_Name(std::string_view array, int index, std::string_view field) {
        auto r = fmt::format_to_n(text, sizeof text, "{}[{}].{}", array, index, field);
        size = std::min(r.size, sizeof text);
    }
    operator std::string_view() const { return {text, size}; }
};
}  // namespace detail

// One emitter as "emitter[index].field". The order puts
// `emission_smoothness` after `smoke_tightness`, as the render passes that
// upload single emitters have always done.
template <class V>
void for_each_uniform(const Uniforms_Advect_Emitter& e, int index, V&& v) {
#define PYS_U(f) v(std::string_view(detail::Element_Name("emitter", index, #f)), e.f);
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
#define PYS_U(f) v(std::string_view(detail::Element_Name("collider", i, #f)), c.f);
        PYS_U(start_shapes) PYS_U(num_shapes) PYS_U(collider_albedo) PYS_U(collider_emissive)
        PYS_U(velocity_transfer_volume) PYS_U(velocity_transfer_particle) PYS_U(collider_active) PYS_U(flags)
#undef PYS_U
    }
    v(std::string_view("colliderCount"), static_cast<int32_t>(count));
}

}  // namespace pyrelith_simulator

namespace pyrelith_simulator {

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

// sRGB-like node colour to the ray-march's linear colour: r, g and b raised to
// the power 2.2, alpha unchanged.
f32x4 linear_color(f32x4 color);

}  // namespace pyrelith_simulator
