/*
 * Walks a record's fields for a caller's visitor, through one constrained function template per
 * record type, generated by the macros below. The compiler picks the template from the exact
 * record type, and its body is a plain run of visitor calls in list order. A nested record or
 * container is handed over whole: a visitor that wants its contents calls for_each_field on it in
 * turn, or loops over it. The `hashed` flag is only passed along, so leaving a field out is the
 * visitor's work. No state is kept here between calls.
 */
#pragma once
// The field lists of the settings records: C++ has no reflection, so each
// record names its fields here, in declaration order, for the change hash
// (settings_hash.hpp) and for the checks that the lists stay complete.
// `PYS_NH` marks a field left out of the change hash (`no_hash`): the asset
// context, the projection recipe (a schedule, not a setting) and the asset
// list, which the simulator keeps from frame to frame.
//
// for_each_field(record, visitor) calls visitor(name, field, hashed) for every
// field; `record` may be const or not.
//
// The records are only named here; the lists are instantiated where the
// records are complete.

#include "pyrelith_simulator/gpu/settings_lists.hpp"

#include <concepts>
#include <string_view>
#include <type_traits>

namespace pyrelith_simulator {

// Incomplete types are enough here because every member access below depends on the template
// parameter `R` and is looked up only at instantiation. The declarations must stay in this
// namespace: a record of the same name elsewhere would be another type, and no list would accept
// it. A new record needs a declaration here and a PYS_RECORD list below.
struct Uniforms_Advect_Simulation;
struct Uniforms_Advect_Emitter;
struct Uniforms_Advect_Limited;
struct Uniforms_Advect;
struct Uniforms_Advect_Collider;
struct Uniforms_Colliders;
struct Uniforms_Gradients;
struct Uniforms_Masking;
struct Uniforms_Postprocess_Secondary;
struct Uniforms_Postprocess;
struct Uniforms_Raymarch;
struct Directional_Light_Data;
struct Point_Light_Data;
struct Ambient_Light_Data;
struct Spot_Light_Data;
struct Skybox_Data;
struct Ground_Data;
struct Shading_Context;
struct Color_Gradient_Data;
struct Particles_Emitter_Data;
struct Force;
struct Distance_Op;
struct Particle_GPU;
struct GPU_Particle_Emitter;
struct Multigrid_Node;
struct Arena_Region;
struct Arena;
struct Particles_Data;
struct Capture_Data;
struct Debug_Data;
struct Scene_Data;
struct Backplate;
struct Vector_Field_Data;
struct Diffusion_State;
struct Simulation_Context;

// Opens the definition of for_each_field for `T`; the braces after the macro are the function's
// body. A const record deduces `R` as `const T`, which remove_const_t strips for the test, so one
// list serves both forms. The test is for the exact type: a class derived from `T` deduces itself
// and finds no list. `v` is called as an lvalue and never forwarded, so one visitor keeps its
// state across the fields. Two lists for the same record would be a redefinition.
#define PYS_RECORD(T)                                         \
    template <class R, class V>                               \
        requires std::same_as<std::remove_const_t<R>, T>      \
    void for_each_field(R& r, V&& v)
// Turns a field into one visitor call, using the parameter names `r` and `v` that PYS_RECORD sets
// up, so it works only inside such a body. PYS_F(level) becomes v(std::string_view("level"),
// r.level, true); with the semicolon included, which is why entries stand side by side without
// separators. The name is a string literal, so a visitor may keep the view. The visitor's return
// value is dropped, so it cannot end the walk early.
#define PYS_F(f) v(std::string_view(#f), r.f, true);
// Still calls the visitor, with false as the third argument, so a completeness check sees the
// field while a hash can pass over it. Leaving the field out of the list instead would hide it
// from both.
#define PYS_NH(f) v(std::string_view(#f), r.f, false);

// A misspelled or removed field stops the build, but only where this template is first
// instantiated. A field added to the struct and forgotten here compiles without a word, and a
// change to it then goes unseen by anything that relies on the list.
PYS_RECORD(Uniforms_Advect_Simulation) {
    // The reserved fields are visited with `hashed` true like the others. They must hold steady
    // values, since two records that differ only in reserved3 would give different hashes. They
    // also keep their places among the named fields: reserved1 stands between
    // shredding_temp_threshold and wind_randomization.
    PYS_F(num_voxels) PYS_F(dt) PYS_F(buoyancy) PYS_F(smoke_weight) PYS_F(force_tightness) PYS_F(fuel_weight)
    PYS_F(simulation_mode) PYS_F(sim_frame) PYS_F(mask_shape) PYS_F(mask_intensity)
    PYS_F(extinction_smoke_temperature) PYS_F(extinction_flames_loss) PYS_F(extinction_smoke_gain)
    PYS_F(combustion_flames_gain) PYS_F(combustion_temperature_gain) PYS_F(combustion_fuel_loss) PYS_F(reserved0)
    PYS_F(combustion_ignition_temperature) PYS_F(force_diffusion) PYS_F(temperature_diffusion) PYS_F(fuel_diffusion)
    PYS_F(smoke_diffusion) PYS_F(smoke_dissipation) PYS_F(flames_dissipation) PYS_F(combustion_gas_release)
    PYS_F(flames_diffusion) PYS_F(temperature_cooling) PYS_F(fuel_OIF) PYS_F(mask_distance) PYS_F(advection_offset)
    PYS_F(overall_gravity) PYS_F(force_dissipation_rate) PYS_F(fuel_dissipation) PYS_F(fuel_dissipation_rate)
    PYS_F(smoke_dissipation_rate) PYS_F(flames_dissipation_rate) PYS_F(shredding_threshold_width)
    PYS_F(blocking_ground) PYS_F(wind_direction) PYS_F(wind_speed) PYS_F(wind_chaos) PYS_F(shredding_intensity)
    PYS_F(shredding_temp_threshold) PYS_F(reserved1) PYS_F(wind_randomization) PYS_F(combustion_prog_combustion)
    PYS_F(combustion_prog_extinction) PYS_F(start_forces) PYS_F(num_forces) PYS_F(reserved2) PYS_F(reserved3)
    PYS_F(reserved4) PYS_F(reserved5) PYS_F(reserved6) PYS_F(reserved7) PYS_F(reserved8) PYS_F(reserved9)
    PYS_F(reserved10) PYS_F(flames_oxygen_weight) PYS_F(color_diffusion) PYS_F(flags)
}

// The field names are unique only within a record. `flags`, for one, is also in the simulation and
// collider records, so a visitor that files values by name needs the record as part of its key.
PYS_RECORD(Uniforms_Advect_Emitter) {
    // The quantities do not come in one fixed order: the strengths run temperature, fuel, smoke,
    // while the maxima and the rates run fuel, smoke, temperature. Code that steps through the
    // visits by position must not carry an offset from one group to the next.
    PYS_F(emit_pulse_cycle) PYS_F(temperature_strength) PYS_F(fuel_strength) PYS_F(smoke_strength) PYS_F(fuel_max)
    PYS_F(smoke_max) PYS_F(temperature_max) PYS_F(fuel_rate) PYS_F(smoke_rate) PYS_F(temperature_rate)
    PYS_F(smoke_primary_color) PYS_F(fuel_tightness) PYS_F(emit_active) PYS_F(smoke_tightness)
    PYS_F(emit_pulse_active) PYS_F(temperature_tightness) PYS_F(divergence_rate) PYS_F(velocity_transfer)
    PYS_F(start_shapes) PYS_F(num_shapes) PYS_F(start_forces) PYS_F(num_forces) PYS_F(divergence_rnd_scale)
    PYS_F(divergence_rnd_intensity) PYS_F(divergence_rnd_seed) PYS_F(divergence_rnd_speed) PYS_F(emitter_albedo)
    PYS_F(emitter_emissive) PYS_F(flags) PYS_F(emission_smoothness)
}

// Visiting this record makes two calls: ("emitter", r.emitter, true), then ("emitterCount",
// r.emitterCount, true).
PYS_RECORD(Uniforms_Advect_Limited) {
    // Nothing ties the two fields together here. `emitter` is handed over whole whatever
    // emitterCount holds, so a visitor that wants to stop at the count has to read it from the
    // record itself.
    PYS_F(emitter) PYS_F(emitterCount)
}

// Has the two fields of Uniforms_Advect_Limited with `sim` in front. The constraint on the exact
// type keeps the two lists apart although they share names.
PYS_RECORD(Uniforms_Advect) {
    // `sim` arrives as a single field. A visitor that wants the values inside it has to descend,
    // and the visits made there come before the one for `emitter`.
    PYS_F(sim) PYS_F(emitter) PYS_F(emitterCount)
}

// The two velocity transfers are separate entries with the emissive colour between them, in the
// order of the struct. Grouping them here for looks would change the result of any hash that
// depends on the order of its input.
PYS_RECORD(Uniforms_Advect_Collider) {
    PYS_F(collider_albedo) PYS_F(velocity_transfer_volume) PYS_F(collider_emissive)
    PYS_F(velocity_transfer_particle) PYS_F(start_shapes) PYS_F(num_shapes) PYS_F(collider_active) PYS_F(flags)
}

// Same shape as the emitter lists: the colliders as one field, then their count as another, with
// no bound applied to the first by the second.
PYS_RECORD(Uniforms_Colliders) {
    PYS_F(collider) PYS_F(colliderCount)
}

// A single field still gets a list, so generic code can walk this record like the others without a
// special case.
PYS_RECORD(Uniforms_Gradients) {
    PYS_F(gradient_flags)
}

// The six borders come first and the six widths after them, not in pairs, so the width of a side
// is visited six calls after its border.
PYS_RECORD(Uniforms_Masking) {
    // The per-quantity groups differ in order. Motion blur styles run smoke, temperature, fuel,
    // flames; sharpening runs smoke, fuel, flames, temperature; dilation runs smoke, temperature,
    // flames, fuel; coloured smoke closes each. The third entry is thus fuel in the first group
    // but flames in the other two, so an index from one group must not be used in another.
    PYS_F(show_sim) PYS_F(start_shapes) PYS_F(num_shapes) PYS_F(border_mask_ramp) PYS_F(toggle_sharpening_technique)
    PYS_F(x_minus_border) PYS_F(x_plus_border) PYS_F(y_minus_border) PYS_F(y_plus_border) PYS_F(z_minus_border)
    PYS_F(z_plus_border) PYS_F(x_minus_width) PYS_F(x_plus_width) PYS_F(y_minus_width) PYS_F(y_plus_width)
    PYS_F(z_minus_width) PYS_F(z_plus_width) PYS_F(motionblur_intensity) PYS_F(motionblur_min_intensity)
    PYS_F(smoke_mb_style) PYS_F(temperature_mb_style) PYS_F(fuel_mb_style) PYS_F(flames_mb_style)
    PYS_F(colored_smoke_mb_style) PYS_F(sharpen_smoke_intensity) PYS_F(sharpen_fuel_intensity)
    PYS_F(sharpen_flames_intensity) PYS_F(sharpen_temperature_intensity) PYS_F(sharpen_colored_smoke_intensity)
    PYS_F(sharpen_smoke_min_intensity) PYS_F(sharpen_fuel_min_intensity) PYS_F(sharpen_flames_min_intensity)
    PYS_F(sharpen_temperature_min_intensity) PYS_F(sharpen_colored_smoke_min_intensity) PYS_F(dilate_smoke)
    PYS_F(dilate_temperature) PYS_F(dilate_flames) PYS_F(dilate_fuel) PYS_F(dilate_colored_smoke)
    PYS_F(dilate_min_smoke) PYS_F(dilate_min_temperature) PYS_F(dilate_min_flames) PYS_F(dilate_min_fuel)
    PYS_F(dilate_min_colored_smoke) PYS_F(dilate_softness) PYS_F(modulation_noise_position)
    PYS_F(modulation_noise_adv) PYS_F(modulation_noise_size) PYS_F(modulation_noise_speed)
    PYS_F(modulation_noise_octaves) PYS_F(modulation_noise_seed) PYS_F(modulation_noise_lacunarity)
    PYS_F(modulation_noise_gain) PYS_F(modulation_constant_amplitude) PYS_F(modulation_count)
    PYS_F(modulation_source_combustion) PYS_F(modulation_mask_source) PYS_F(modulation_target_combustion)
    PYS_F(modulation_bias) PYS_F(modulation_gain) PYS_F(modulation_source_min) PYS_F(modulation_source_max)
    PYS_F(modulation_mask_min) PYS_F(modulation_mask_max) PYS_F(modulation_target_mask_min)
    PYS_F(modulation_target_mask_max) PYS_F(modulation_min_intensity) PYS_F(modulation_max_intensity)
    PYS_F(modulation_per_octave_ramp) PYS_F(modulation_source_ramp) PYS_F(modulation_mask_ramp)
    PYS_F(volume_post_process)
}

// A record apart from Uniforms_Postprocess. Simulation_Context names them as two fields, and
// walking one does not reach the other.
PYS_RECORD(Uniforms_Postprocess_Secondary) {
    // The names are passed exactly as spelled, capitals included, so a lookup for
    // "quantization_rgb" would miss quantization_RGB. Fields with a common prefix need not be
    // neighbours either: post_proc_extra_AKF_sharpness comes several entries after the AKF radius
    // and anisotropy.
    PYS_F(tonemap_dithering) PYS_F(rendering_style) PYS_F(quantization_RGB) PYS_F(pixel_size) PYS_F(dither_type)
    PYS_F(quantization_dithering) PYS_F(quantization_Hue) PYS_F(quantization_Value) PYS_F(quantization_Saturation)
    PYS_F(kuwahara_intensity) PYS_F(chromatic_abb_distort) PYS_F(chromatic_abb_iterations) PYS_F(edge_detect_color)
    PYS_F(edge_detect_ramp) PYS_F(edge_detect_style) PYS_F(edge_detect_base) PYS_F(vignette_width)
    PYS_F(vignette_offset) PYS_F(vignette_roundness) PYS_F(vignette_intensity) PYS_F(post_proc_extra_AKF_radius)
    PYS_F(post_proc_extra_AKF_anisotropy) PYS_F(post_proc_extra_FDOG_sigma_m) PYS_F(post_proc_extra_FDOG_phi)
    PYS_F(post_proc_extra_FXDOG_sigma_m) PYS_F(post_proc_extra_FXDOG_contrast)
    PYS_F(post_proc_extra_FXDOG_luminosity) PYS_F(post_proc_extra_GAU_sigma) PYS_F(post_proc_extra_AKF_sharpness)
    PYS_F(post_proc_extra_LIC_sigma) PYS_F(post_proc_extra_P_FDOG_sigma_e) PYS_F(post_proc_extra_P_FDOG_sigma_r)
    PYS_F(post_proc_extra_P_FDOG_tau) PYS_F(post_proc_extra_P_FXDOG_sigma) PYS_F(post_proc_extra_P_FXDOG_k)
    PYS_F(post_proc_extra_P_FXDOG_p) PYS_F(remap_ramp) PYS_F(remap_style) PYS_F(remap_weight_channels)
    PYS_F(remap_dither_intensity) PYS_F(remap_dither_type) PYS_F(remap_dither_size)
}

// Mixes values that count frames with settings such as exposure and contrast, and marks them
// alike.
PYS_RECORD(Uniforms_Postprocess) {
    // frame_count and frame_oddness are passed with `hashed` true. A hash that goes by the flag
    // therefore differs whenever one of them does, even if no other value in the record has moved.
    PYS_F(frame_count) PYS_F(hdr_tonemapping_mode) PYS_F(exposure) PYS_F(real_gamma) PYS_F(color_vibrance)
    PYS_F(checkerboard_rendering) PYS_F(bloom_intensity) PYS_F(bloom_radius) PYS_F(brightness) PYS_F(contrast)
    PYS_F(saturation) PYS_F(frame_oddness)
}

// Many of these names also stand in Simulation_Context, smoke_density_scale and color_thin_smoke
// among them. A visitor that descends from there into uniforms_raymarch meets such a name twice,
// as two separate fields whose values may differ.
PYS_RECORD(Uniforms_Raymarch) {
    // The camera's cam_f, cam_r, cam_u and cam_pos are marked hashed, so a camera move alone is
    // enough to change the record's hash. They are not adjacent: rendering_style, simulation_mode
    // and render_layer stand between them. Some names are close enough to mix up: density_clamp
    // and smoke_density_clamp are two fields, as are flames_R_ramp and flames_Ramp_color.
    PYS_F(smoke_R_ramp) PYS_F(smoke_G_ramp) PYS_F(smoke_B_ramp) PYS_F(smoke_coloring_source)
    PYS_F(smoke_remap_offset) PYS_F(smoke_remap_scale) PYS_F(smoke_remap_ramp) PYS_F(smoke_remap_by_temp)
    PYS_F(smoke_remap_offset_temp) PYS_F(smoke_remap_scale_temp) PYS_F(color_thin_smoke) PYS_F(color_dense_smoke)
    PYS_F(smoke_density_scale) PYS_F(flames_density_scale) PYS_F(density_clamp) PYS_F(cam_f) PYS_F(rendering_style)
    PYS_F(cam_r) PYS_F(simulation_mode) PYS_F(cam_u) PYS_F(render_layer) PYS_F(cam_pos)
    PYS_F(checkerboard_rendering) PYS_F(translucency_limit) PYS_F(translucency_sharpen) PYS_F(element_smoke_level)
    PYS_F(element_flames_level) PYS_F(raymarch_sharpening) PYS_F(raymarch_tricubic) PYS_F(raymarch_accelerator)
    PYS_F(scattering_intensity) PYS_F(scattering_intensity_shapes) PYS_F(show_bbox) PYS_F(scaling)
    PYS_F(raymarch_tricubic_intensity) PYS_F(raymarch_sharpening_intensityS) PYS_F(raymarch_sharpening_intensityF)
    PYS_F(raymarch_sharpening_intensityT) PYS_F(depth_min) PYS_F(depth_max) PYS_F(temperature_range_min)
    PYS_F(temperature_range_max) PYS_F(smoke_range_min) PYS_F(smoke_range_max) PYS_F(channels_swizzling)
    PYS_F(raymarch_tricubic_smoke) PYS_F(color_fuel) PYS_F(fuel_density_scale) PYS_F(fuel_density_min)
    PYS_F(flames_density_min) PYS_F(smoke_density_min) PYS_F(raymarch_tricubic_shadows) PYS_F(raymarch_step_len)
    PYS_F(raymarch_dithering) PYS_F(raymarch_dithering_intensity) PYS_F(element_fuel_level)
    PYS_F(smoke_density_clamp) PYS_F(derivative_normal_low) PYS_F(masking_intensity) PYS_F(show_shapes)
    PYS_F(raymarch_tricubic_ambient) PYS_F(raymarch_accelerator_mip) PYS_F(raymarch_HQgradients)
    PYS_F(derivative_normal_med) PYS_F(derivative_normal_high) PYS_F(unlit_mode) PYS_F(frame_count)
    PYS_F(scattering_intensity_ground) PYS_F(precomputed_light_dir) PYS_F(use_precomputed_light_dir)
    PYS_F(flames_alpha) PYS_F(flames_remap_offset) PYS_F(flames_remap_scale) PYS_F(flames_remap_ramp)
    PYS_F(flames_remap_clamp) PYS_F(flames_Ramp_color) PYS_F(flames_masking_by_flames)
    PYS_F(flames_masking_by_density) PYS_F(flames_R_ramp) PYS_F(flames_G_ramp) PYS_F(flames_B_ramp)
    PYS_F(blackbody_scale) PYS_F(masking_active) PYS_F(masking_ramp) PYS_F(masking_reference) PYS_F(masking_width)
    PYS_F(translucency_min) PYS_F(translucency_scale) PYS_F(powder_intensity) PYS_F(flames_coloring_source)
    PYS_F(frame_oddness) PYS_F(ao_intensity_em) PYS_F(ao_max_attenuation_em) PYS_F(ao_intensity_dl) PYS_F(ao_active)
    PYS_F(ao_radius) PYS_F(ao_max_attenuation_dl) PYS_F(flames_range_min) PYS_F(flames_range_max)
    PYS_F(use_orthographic) PYS_F(orthographic_width)
}

// Azimuth and elevation are passed as they are stored. inherit_sun is just another entry and does
// not keep the other fields from being visited when it is set.
PYS_RECORD(Directional_Light_Data) {
    PYS_F(azimuth) PYS_F(elevation) PYS_F(intensity) PYS_F(color) PYS_F(inherit_sun)
}

// Carries a position but no azimuth, elevation or cone, which the spot light's list adds.
PYS_RECORD(Point_Light_Data) {
    PYS_F(position) PYS_F(intensity) PYS_F(bulb_size) PYS_F(color)
}

// The strength is called light_intensity here and `intensity` in the other three light records, so
// a visitor that picks fields by name has to know both.
PYS_RECORD(Ambient_Light_Data) {
    PYS_F(light_intensity) PYS_F(color) PYS_F(shadowing) PYS_F(occlusion_color) PYS_F(inherit_sky)
}

// Each kind of light has its own list and its own type, so code that holds lights of several kinds
// must resolve the concrete type before it calls for_each_field.
PYS_RECORD(Spot_Light_Data) {
    PYS_F(position) PYS_F(azimuth) PYS_F(elevation) PYS_F(cone_angle) PYS_F(penumbra_ramp) PYS_F(penumbra_angle)
    PYS_F(intensity) PYS_F(bulb_size) PYS_F(color)
}

// The lists hold no conditions. sun_light_data is visited even when has_sun is off, so an edit to
// the sun of a sunless sky still counts as a change.
PYS_RECORD(Skybox_Data) {
    PYS_F(has_sun) PYS_F(sun_light_data) PYS_F(background_style) PYS_F(background_color)
    PYS_F(background_secondary_color) PYS_F(background_intensity) PYS_F(background_atm_MIE)
    PYS_F(background_atm_RAYLEIGH) PYS_F(background_atm_color) PYS_F(background_shade_min)
    PYS_F(background_shade_max)
}

// Has no on/off field of its own: has_ground is in Shading_Context, and these values are listed
// whatever it says.
PYS_RECORD(Ground_Data) {
    PYS_F(ground_style) PYS_F(ground_distance) PYS_F(ground_scale) PYS_F(ground_lit_radius) PYS_F(ground_shadow)
    PYS_F(ground_grid_color) PYS_F(ground_primary) PYS_F(ground_secondary) PYS_F(ground_major_grid)
    PYS_F(ground_minor_grid) PYS_F(ground_axis_x) PYS_F(ground_axis_y) PYS_F(ground_axis_thickness)
    PYS_F(ground_major_thickness) PYS_F(ground_minor_thickness) PYS_F(ground_grid_smoothing)
}

// The outer record of the shading settings, with the skybox, the ground and the lights each handed
// over as one field.
PYS_RECORD(Shading_Context) {
    // skybox_data and ground_data follow their has_ flags but do not depend on them. A visitor
    // that wants to ignore a disabled ground must remember has_ground from the call just before.
    // lights_data is one call however many lights it holds, so adding a light is noticed only if
    // the visitor looks inside.
    PYS_F(has_shading) PYS_F(extinction_color) PYS_F(max_shadow_density) PYS_F(shadow_softness)
    PYS_F(scattering_radius) PYS_F(scattering_occlusion) PYS_F(scattering_intensity)
    PYS_F(scattering_intensity_shapes) PYS_F(scattering_intensity_ground) PYS_F(scattering_attenuation)
    PYS_F(scattering_tinting) PYS_F(shadowing_intensity) PYS_F(shadowing_scattering)
    PYS_F(shapes_shadowing_intensity) PYS_F(powder_intensity) PYS_F(mopf_attenuation) PYS_F(mopf_contribution)
    PYS_F(mopf_phase_attenuation) PYS_F(mopf_phase_excentricity) PYS_F(mopf_octaves) PYS_F(masking_low_freq)
    PYS_F(masking_med_freq) PYS_F(masking_hi_freq) PYS_F(color_fuel) PYS_F(color_dense_smoke)
    PYS_F(color_thin_smoke) PYS_F(blackbody_intensity) PYS_F(has_skybox) PYS_F(skybox_data) PYS_F(has_ground)
    PYS_F(ground_data) PYS_F(lights_data)
}

// The gradient's colours come as one field, and the visitor has to accept that type as it is. One
// visitor sees numbers, nested records and containers alike, so it is normally a generic callable
// that branches on the field's type.
PYS_RECORD(Color_Gradient_Data) {
    PYS_F(colors)
}

// The longest of the emitter lists. Being a template, it costs build time only where some code
// walks an emitter.
PYS_RECORD(Particles_Emitter_Data) {
    // Position and rotation are listed together with their previous and penultimate values, all
    // hashed. An emitter whose current pose equals that of another record still hashes differently
    // if the earlier poses differ. The two gradients follow the same rule as the skybox: their
    // data is visited whether or not the has_ flag before it is set.
    PYS_F(position) PYS_F(rotation) PYS_F(previous_position) PYS_F(previous_rotation) PYS_F(penultimate_position)
    PYS_F(penultimate_rotation) PYS_F(rotation_q) PYS_F(previous_rotation_q) PYS_F(penultimate_rotation_q)
    PYS_F(has_initial_color_gradient) PYS_F(has_color_over_life_gradient) PYS_F(initial_color_gradient_data)
    PYS_F(color_over_life_gradient_data) PYS_F(part_emission_rate) PYS_F(part_emitter_active)
    PYS_F(part_emission_burst_size) PYS_F(part_emitter_burst) PYS_F(part_blend_type) PYS_F(part_type)
    PYS_F(part_emission_type) PYS_F(part_polygons_model_index) PYS_F(part_polygons_emission_mask)
    PYS_F(part_emission_style) PYS_F(part_emission_cond) PYS_F(part_emission_density)
    PYS_F(part_style_entangled_count) PYS_F(part_style_clumped_count) PYS_F(part_style_clumped_size)
    PYS_F(part_emission_cluster_size) PYS_F(particles_min_size) PYS_F(particles_max_size) PYS_F(particles_min_mass)
    PYS_F(particles_max_mass) PYS_F(particles_min_physics) PYS_F(particles_max_physics)
    PYS_F(particles_min_lifetime) PYS_F(particles_max_lifetime) PYS_F(particles_initial_color_type)
    PYS_F(particles_initial_temperature_type) PYS_F(particles_color_filter_type) PYS_F(part_emission_velocity_ref)
    PYS_F(part_emission_box_size) PYS_F(part_emission_box_bevel) PYS_F(part_emission_sphere_radius)
    PYS_F(part_emission_ellipsoid_size) PYS_F(part_emission_cylinder_height) PYS_F(part_emission_cylinder_radius)
    PYS_F(part_emission_tube_thickness) PYS_F(part_emission_spiral_radius) PYS_F(part_emission_torus_minor_radius)
    PYS_F(part_emission_torus_major_radius) PYS_F(part_emission_spiral_revolutions)
    PYS_F(part_emission_spiral_height) PYS_F(part_emission_spiral_pinching) PYS_F(part_emission_surface)
    PYS_F(part_emission_jitter) PYS_F(part_trail_group) PYS_F(part_trail_folding) PYS_F(part_initial_velocity_type)
    PYS_F(part_cone_direction) PYS_F(pos_force_offset) PYS_F(part_min_speed) PYS_F(part_max_speed)
    PYS_F(part_extreme_speed) PYS_F(part_cone_inherited) PYS_F(part_cone_spread) PYS_F(part_cone_filled)
    PYS_F(part_cone_rounding) PYS_F(part_emit_min) PYS_F(part_emit_max) PYS_F(part_speed_scale)
    PYS_F(part_inject_smoke) PYS_F(part_inject_flames) PYS_F(part_inject_fuel) PYS_F(part_inject_temperature_ramp)
    PYS_F(part_inject_temperature_min) PYS_F(part_inject_temperature_max) PYS_F(part_inject_velocity)
    PYS_F(particles_velocity_transfer) PYS_F(part_colliders_repulsion_distance)
    PYS_F(part_colliders_repulsion_intensity) PYS_F(particles_force_rnd_coherent) PYS_F(particles_bounciness_min)
    PYS_F(particles_bounciness_max) PYS_F(particles_friction_min) PYS_F(particles_friction_max)
    PYS_F(particles_occlusion) PYS_F(particles_color_filter_flip) PYS_F(particles_filter_min)
    PYS_F(particles_filter_max) PYS_F(particles_initial_color) PYS_F(particles_modulation_color)
    PYS_F(part_display_scale) PYS_F(particles_color_boost) PYS_F(particles_alpha) PYS_F(particles_alpha_att)
    PYS_F(particles_color_att) PYS_F(particles_size_curve) PYS_F(particles_time_rnd) PYS_F(particles_cycle_duration)
    PYS_F(particles_max_speed) PYS_F(particles_noise_frequency) PYS_F(particles_noise_speed)
    PYS_F(particles_fading_rate) PYS_F(part_smoke_fading_rate) PYS_F(part_flames_fading_rate)
    PYS_F(part_temperature_fading_rate) PYS_F(part_fuel_fading_rate) PYS_F(part_velocity_fading_rate)
    PYS_F(part_bounce_randomization) PYS_F(part_tightness) PYS_F(part_gravity_intensity)
    PYS_F(part_velocity_damping) PYS_F(particles_fading_probability) PYS_F(particles_velocity_scale)
    PYS_F(particles_render_type) PYS_F(particles_blur_type) PYS_F(particles_velocity_limit)
    PYS_F(particles_sharpness) PYS_F(particles_roundness) PYS_F(part_emission_frozen) PYS_F(part_injection)
    PYS_F(part_bound_type) PYS_F(part_ground_type) PYS_F(part_render) PYS_F(part_inject_light)
    PYS_F(part_inject_occlusion) PYS_F(part_unfreeze_min_simulation_force) PYS_F(part_unfreeze_min_particles_force)
    PYS_F(part_unfreeze_with_collision) PYS_F(part_unfreeze_with_mask) PYS_F(part_pause_until_unfreeze)
    PYS_F(part_curve_fade) PYS_F(seed) PYS_F(flags) PYS_F(start_shape) PYS_F(num_shapes)
}

// This record says start_shapes, in the plural, while Particles_Emitter_Data and
// GPU_Particle_Emitter say start_shape. The entry must match the member's spelling, since the same
// token gives both the name and the access.
PYS_RECORD(Force) {
    // `type` and the parameter fields are separate entries, and the parameters are visited
    // whatever the type is. A parameter that the chosen type does not use still takes part in the
    // hash.
    PYS_F(rot) PYS_F(pos) PYS_F(scale) PYS_F(type) PYS_F(params) PYS_F(chaos_params) PYS_F(weighting_params)
    PYS_F(start_shapes) PYS_F(num_shapes) PYS_F(curl_noise) PYS_F(should_display)
}

// The previous rotation, position and scale count as fields of their own, so a shape with the same
// current transform but another previous one is seen as changed.
PYS_RECORD(Distance_Op) {
    PYS_F(rot) PYS_F(pos) PYS_F(scale) PYS_F(previous_rot) PYS_F(previous_pos) PYS_F(previous_scale) PYS_F(type)
    PYS_F(params) PYS_F(reserved) PYS_F(particles_info) PYS_F(is_moving)
}

// Lists the fields of a single particle. The walk takes one record at a time, so a visitor loops
// over a collection of them itself.
PYS_RECORD(Particle_GPU) {
    PYS_F(position) PYS_F(size) PYS_F(velocity) PYS_F(current_life) PYS_F(rotational_speed) PYS_F(impact_position)
    PYS_F(impact_size)
}

// Several fields have a counterpart in Particles_Emitter_Data under a longer name: fading_rate
// against particles_fading_rate, roundness against particles_roundness. Others, such as
// particles_occlusion, match exactly, so the two records cannot be paired by name alone.
PYS_RECORD(GPU_Particle_Emitter) {
    // dummy2 and dummy3 are visited and hashed like real settings, so they need a fixed value for
    // equal emitters to compare equal.
    PYS_F(fading_rate) PYS_F(velocity_scale) PYS_F(alpha_att) PYS_F(particles_occlusion) PYS_F(roundness)
    PYS_F(blur_type) PYS_F(velocity_limit) PYS_F(sharpness) PYS_F(tightness_att) PYS_F(fixed_size)
    PYS_F(particles_color_filter_type) PYS_F(part_smoke_fading_rate) PYS_F(particles_filter_min)
    PYS_F(particles_filter_max) PYS_F(part_flames_fading_rate) PYS_F(part_temperature_fading_rate)
    PYS_F(part_fuel_fading_rate) PYS_F(part_velocity_fading_rate) PYS_F(part_bounce_randomization)
    PYS_F(part_tightness) PYS_F(particles_modulation_color) PYS_F(part_display_scale) PYS_F(part_gravity_intensity)
    PYS_F(part_velocity_damping) PYS_F(color_att) PYS_F(part_colliders_repulsion_distance)
    PYS_F(part_colliders_repulsion_intensity) PYS_F(part_blend_type) PYS_F(flags) PYS_F(part_bound_type)
    PYS_F(part_ground_type) PYS_F(particles_color_boost) PYS_F(curve_fade_id) PYS_F(size_curve) PYS_F(start_shape)
    PYS_F(num_shapes) PYS_F(seed) PYS_F(part_unfreeze_min_simulation_force) PYS_F(part_unfreeze_min_particles_force)
    PYS_F(dummy2) PYS_F(dummy3)
}

// The entries are marked hashed for a walk that starts at a node. An enclosing field marked with
// PYS_NH has no effect on them: the visitor has to skip that field before it descends, or the
// nodes inside come through with `hashed` true.
PYS_RECORD(Multigrid_Node) {
    PYS_F(level) PYS_F(type) PYS_F(iterations) PYS_F(weight)
}

// The entry `free` expands to the member access r.free, so it does not touch the C library
// function of that name.
PYS_RECORD(Arena_Region) {
    PYS_F(offset) PYS_F(size) PYS_F(free)
}

// `regions` is one field for the visitor, so the offset, size and free mark of a region are
// reached only by walking into its elements.
PYS_RECORD(Arena) {
    PYS_F(regions)
}

// part_display_scale, part_trail_group and part_trail_folding also appear in
// Particles_Emitter_Data. They are separate members, and a change in one record does not show in
// the other.
PYS_RECORD(Particles_Data) {
    PYS_F(main_rendering_mode) PYS_F(has_particles) PYS_F(part_particle_pool_M) PYS_F(part_HQ_rendering)
    PYS_F(part_display_scale) PYS_F(part_simulation_connected) PYS_F(part_trail_group) PYS_F(part_trail_folding)
    PYS_F(part_trail_color_attenuation) PYS_F(part_trail_sphere_radius) PYS_F(part_trail_sphere_stretch)
    PYS_F(part_trail_inertia) PYS_F(part_trail_inverted_ramp) PYS_F(part_trail_type)
}

// Shares names such as depth_min and temperature_range_min with Uniforms_Raymarch, but the smoke
// range is smoke_range_min_pc here and smoke_range_min there. A copy by matching names between the
// two would carry the temperature range over and leave the smoke range behind.
PYS_RECORD(Capture_Data) {
    PYS_F(capture_type) PYS_F(blend_mode) PYS_F(preview_background_color) PYS_F(invert_render_alpha)
    PYS_F(invert_shapes_alpha) PYS_F(shapes_rendering) PYS_F(shapes_masking) PYS_F(volume_occludes_particles)
    PYS_F(particles_occlude_volume) PYS_F(volume_rendered) PYS_F(particles_rendered) PYS_F(outer_blur_radius)
    PYS_F(inner_blur_radius) PYS_F(temperature_range_min) PYS_F(temperature_range_max) PYS_F(smoke_range_min_pc)
    PYS_F(smoke_range_max_pc) PYS_F(flames_range_min_pc) PYS_F(flames_range_max_pc) PYS_F(normal_global_att_pc)
    PYS_F(normal_density_boost) PYS_F(normal_intensity) PYS_F(normal_normalize) PYS_F(derivative_normal_low)
    PYS_F(derivative_normal_med) PYS_F(derivative_normal_high) PYS_F(depth_min) PYS_F(depth_max)
    PYS_F(shapes_cast_shadows) PYS_F(ground_receives_shadows) PYS_F(ground_receives_scattering)
    PYS_F(alpha_range_min) PYS_F(alpha_range_max) PYS_F(six_points_per_direction_params)
    PYS_F(six_points_global_att_pc) PYS_F(six_points_global_att_pc_up) PYS_F(six_points_global_att_pc_dn)
    PYS_F(six_points_global_att_pc_rg) PYS_F(six_points_global_att_pc_lt) PYS_F(six_points_global_att_pc_bk)
    PYS_F(six_points_global_att_pc_fr) PYS_F(six_points_world_space) PYS_F(six_points_black_background)
    PYS_F(six_points_density_boost) PYS_F(six_points_flames_mask) PYS_F(six_points_exposure) PYS_F(six_points_gamma)
    PYS_F(six_points_blacks) PYS_F(six_points_whites)
}

// These switches are marked hashed too, so turning on a debug display changes the hash of the
// record.
PYS_RECORD(Debug_Data) {
    PYS_F(show_vorticles) PYS_F(show_masking) PYS_F(in_debugger)
}

// A single entry, whose name rendering_style also occurs in Uniforms_Raymarch and
// Uniforms_Postprocess_Secondary.
PYS_RECORD(Scene_Data) {
    PYS_F(rendering_style)
}

// Holds playback state beside the settings: with current_frame marked hashed, moving to another
// frame changes the record's hash although the settings stay as they were.
PYS_RECORD(Backplate) {
    // The file names are hashed along with the last, failed and missing paths, so a change in the
    // outcome of a load can show as a change of the backplate. If a field owns its text through a
    // pointer, the visitor must hash the characters: the raw bytes of the object would bring an
    // address into the result.
    PYS_F(active) PYS_F(animated) PYS_F(frame_rate) PYS_F(first_frame) PYS_F(current_frame) PYS_F(blend_mode)
    PYS_F(filename) PYS_F(last_filepath) PYS_F(failed_filepath) PYS_F(missing_filepath) PYS_F(pixel_aspect_ratio)
}

// Both fields are hashes already, so a visitor folds in two short values and does not need the
// vectors or the name they stand for.
PYS_RECORD(Vector_Field_Data) {
    PYS_F(vectors_hash) PYS_F(filename_hash)
}

// Running totals, not user settings, yet marked hashed: two contexts with equal settings but
// different accumulated variance give different hashes.
PYS_RECORD(Diffusion_State) {
    PYS_F(cumulative_smoke_variance) PYS_F(cumulative_temperature_variance) PYS_F(cumulative_fuel_variance)
    PYS_F(cumulative_flames_variance) PYS_F(cumulative_color_variance) PYS_F(cumulative_viscosity_variance)
}

// The outermost list: the other settings records are reached from here through fields such as
// shading uniforms, emitters and capture data, if the visitor descends. It also holds progress
// values such as `steps`, frameID and simulation_time, all marked hashed, so the hash moves on as
// the simulation does, even with no setting touched.
PYS_RECORD(Simulation_Context) {
    // Seven fields are marked PYS_NH in this body. Besides the asset context, the recipe and the
    // asset list they are the advection group bounds and the extrapolation blocks, each with its
    // size, so those can change without altering the hash. Other ssbo_ fields are hashed. The
    // PYS_SETTING_ENTRIES groups bring in their fields from shared lists: a field that belongs to
    // such a group must not be entered by hand as well, or it would be visited twice.
    PYS_NH(qam_ctx) PYS_F(render_size) PYS_F(output_size) PYS_F(cam_aspect) PYS_F(viewport_aspect) PYS_F(model_mat)
    PYS_F(pvm_mat) PYS_F(is_frozen) PYS_F(should_capture_loop) PYS_F(should_reset_loop)
    PYS_F(should_step_loop) PYS_F(should_blend_loop) PYS_F(should_hard_reset) PYS_F(should_soft_reset)
    PYS_F(should_step) PYS_F(should_display_first_interval) PYS_F(should_display_static_blend) PYS_F(vol_connect)
    PYS_F(part_connect) PYS_F(sim_connect) PYS_F(loop_time_sim) PYS_F(invocation_time_sim) PYS_F(loop_bounds)
    PYS_F(steps) PYS_F(looped_progress_steps) PYS_F(looped_cycles_count)
    PYS_F(looped_absolute_steps) PYS_F(looped_progress_fraction) PYS_F(frameID) PYS_F(frame_oddness)
    PYS_F(reset_at_loop) PYS_F(simulation_time) PYS_F(simulation_time_secondary)
    PYS_F(simulation_time_first_interval) PYS_F(simulation_time_second_interval)
    PYS_SETTING_ENTRIES(NODES_GRID_SETTINGS) PYS_SETTING_ENTRIES(NODES_TIME_SETTINGS)
    PYS_SETTING_ENTRIES(NODES_ADVECTION_SETTINGS) PYS_SETTING_ENTRIES(NODES_BOUNDARY_SETTINGS)
    PYS_SETTING_ENTRIES(NODES_VORTICITY_SETTINGS) PYS_SETTING_ENTRIES(NODES_PROJECTION_SETTINGS)
    PYS_SETTING_ENTRIES(NODES_PROJECTION_CONTROLS)
    PYS_F(zero_position_in_units) PYS_NH(projection_recipe)
    PYS_F(vp_checkerboard_rendering) PYS_F(vp_disable_checkerboard_part) PYS_F(raymarch_accelerator)
    PYS_F(raymarch_accelerator_mip) PYS_F(raymarch_accelerator_fullres) PYS_F(bloom_intensity)
    PYS_F(vorticles_active) PYS_F(vorticles_count) PYS_F(vorticles_seed)
    PYS_F(vorticles_min_size) PYS_F(vorticles_max_size) PYS_F(vorticles_ramp) PYS_F(vorticles_min_velocity)
    PYS_F(vorticles_max_velocity) PYS_F(vorticles_min_push_velocity) PYS_F(vorticles_max_push_velocity)
    PYS_F(vorticles_min_life) PYS_F(vorticles_max_life) PYS_F(vorticles_advection) PYS_F(vorticles_damping)
    PYS_F(vorticles_spawn_position_type) PYS_F(vorticles_spawn_rotation_type) PYS_F(vorticles_param0)
    PYS_F(vorticles_param1) PYS_F(vorticles_param2) PYS_F(vorticles_param3) PYS_F(vorticles_param4)
    PYS_F(vorticles_param5) PYS_F(vorticles_param6) PYS_F(vorticles_param7) PYS_F(vorticles_orientation_const)
    PYS_F(vorticles_spawn_rotation_axis) PYS_F(vorticles_invert_rotation_axis)
    PYS_F(vorticles_randomize_rotation_axis) PYS_F(vorticles_randomize_position)
    PYS_F(vorticles_randomize_orientation) PYS_F(vorticles_size_spreading) PYS_F(vorticles_position)
    PYS_F(vorticles_rotation) PYS_F(vorticles_surface) PYS_F(unlit_mode)
    PYS_F(fuel_density_scale) PYS_F(fuel_density_min) PYS_F(smoke_density_scale) PYS_F(smoke_density_min)
    PYS_F(smoke_density_clamp) PYS_F(flames_density_scale) PYS_F(flames_density_min) PYS_F(color_thin_smoke)
    PYS_F(color_dense_smoke) PYS_F(smoke_coloring_source) PYS_F(smoke_remap_offset) PYS_F(smoke_remap_scale)
    PYS_F(smoke_remap_ramp) PYS_F(smoke_remap_offset_temp) PYS_F(smoke_remap_scale_temp) PYS_F(smoke_remap_by_temp)
    PYS_F(smoke_R_ramp) PYS_F(smoke_G_ramp) PYS_F(smoke_B_ramp) PYS_F(element_fuel_level) PYS_F(element_smoke_level)
    PYS_F(cam_fov) PYS_F(cam_f) PYS_F(cam_r) PYS_F(cam_u) PYS_F(cam_pos) PYS_F(use_orthographic)
    PYS_F(orthographic_width) PYS_F(uniforms_forces) PYS_F(uniforms_particles_forces) PYS_F(uniforms_distance_ops)
    PYS_F(uniforms_distance_ops_colliders) PYS_F(uniforms_distance_ops_particles) PYS_F(uniforms_distance_ops_masks)
    PYS_F(uniforms_particles) PYS_F(gpu_particles_emitters_data) PYS_F(uniforms_distance_ops_max_depth)
    PYS_F(uniforms_distance_ops_colliders_max_depth) PYS_F(uniforms_distance_ops_particles_max_depth)
    PYS_F(uniforms_distance_ops_masks_max_depth) PYS_F(sdf_stack_depth) PYS_F(vector_grid_do)
    PYS_F(vector_grid_hash) PYS_F(vector_grid_density) PYS_F(vector_grid_mode) PYS_F(vector_grid_offset)
    PYS_F(vector_grid_axis) PYS_F(vector_grid_type) PYS_F(vector_grid_id) PYS_F(vector_grid_size)
    PYS_F(vector_grid_max_index) PYS_F(vector_grid_render_handle) PYS_F(curve_fade_id) PYS_F(masking_uniforms)
    PYS_F(collision_uniforms) PYS_F(uniforms_gradients) PYS_F(uniforms_postprocess)
    PYS_F(uniforms_postprocess_secondary) PYS_F(uniforms_raymarch) PYS_F(advection_uniforms)
    PYS_F(advection_uniforms_limited) PYS_F(flames_contribution_to_scattering)
    PYS_F(direct_contribution_to_scattering) PYS_F(particles_contribution_to_scattering) PYS_F(ssbo_stats)
    PYS_F(ssbo_debug) PYS_F(ssbo_particles) PYS_F(ssbo_particles_feedback) PYS_F(ssbo_distance_fields)
    PYS_F(ssbo_distance_fields_collider) PYS_F(ssbo_distance_fields_particles) PYS_F(ssbo_distance_fields_masks)
    PYS_F(ssbo_forces) PYS_F(ssbo_voxelization_vertices) PYS_F(ssbo_vorticles) PYS_F(model_arena)
    PYS_F(ssbo_model_size) PYS_F(ssbo_model) PYS_F(ssbo_transformed_vertices_size) PYS_F(ssbo_transformed_vertices)
    PYS_F(ssbo_soit_volume) PYS_F(ssbo_vector_grid) PYS_F(ssbo_vector_grid_size)
    PYS_NH(ssbo_advect_group_bounds) PYS_NH(ssbo_advect_group_bounds_size) PYS_NH(ssbo_extrapolation_blocks)
    PYS_NH(ssbo_extrapolation_blocks_size) PYS_F(limited_triangles_count)
    PYS_F(lighting_quality_multiplier) PYS_F(viewport_lighting_quality) PYS_F(export_lighting_quality)
    PYS_F(viewport_SDF_aa) PYS_F(viewport_SOIT_quality) PYS_F(export_SDF_aa) PYS_F(export_SOIT_quality)
    PYS_F(volume_post_process) PYS_F(particles_data) PYS_F(part_velocity_damping) PYS_F(particles_modulation_color)
    PYS_F(particles_emitters_data) PYS_F(particles_emitters_sim_data) PYS_F(particles_emitters_remaining)
    PYS_F(models) PYS_NH(assets) PYS_F(capture_data) PYS_F(debug_data) PYS_F(scene_data) PYS_F(backplate)
    PYS_F(vf_data) PYS_F(diffusion_state) PYS_F(vorticles_pool_size)
}

#undef PYS_RECORD
#undef PYS_F
#undef PYS_NH

}  // namespace pyrelith_simulator
