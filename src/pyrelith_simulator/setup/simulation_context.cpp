/*
 * Carries node settings over to the structs the GPU reads, narrowing doubles to float on the way.
 * The functions hold no state of their own: do_simulation_setup calls them once per frame and they
 * overwrite the target fields. Colours written to Simulation_Context keep the node's values,
 * whereas those in Shading_Context with red, green and blue for fuel and smoke are raised to the
 * power 2.2. The grid origin has to be computed on the node before copy_simulation_node runs,
 * because it is copied as it stands.
 */
#include "pyrelith_simulator/setup/simulation_context.hpp"

#include "pyrelith_simulator/gpu/setting_units.hpp"

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {

namespace {
using setting_units::whole;
f32x4 rgba(const graph::Color_Rgba& c) {
    return {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b), static_cast<float>(c.a)};
}
f32x3 rgb(const graph::Color_Rgb& c) {
    return {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b)};
}
// 0 and 1 map to themselves and 0.5 becomes about 0.218. The channel must not be negative, since
// std::pow of a negative base with a fractional exponent gives NaN.
float linear(double c) { return std::pow(static_cast<float>(c), 2.2f); }
template <class C>
f32x4 linear_rgba(const C& c) {
    // Alpha is opacity rather than light, so it skips the power curve.
    return {linear(c.r), linear(c.g), linear(c.b), static_cast<float>(c.a)};
}
}  // namespace

void copy_simulation_node(Simulation_Context& sim, const nodes::Node_Simulation& node) {
    PYS_COPY_SETTINGS(NODES_GRID_SETTINGS, sim, node);
    PYS_COPY_SETTINGS(NODES_TIME_SETTINGS, sim, node);
    PYS_COPY_SETTINGS(NODES_ADVECTION_SETTINGS, sim, node);
    PYS_COPY_SETTINGS(NODES_BOUNDARY_SETTINGS, sim, node);
    PYS_COPY_SETTINGS(NODES_VORTICITY_SETTINGS, sim, node);
    PYS_COPY_SETTINGS(NODES_PROJECTION_SETTINGS, sim, node);
    // These settings sit in a nested struct of the node but land beside the others in sim.
    PYS_COPY_SETTINGS(NODES_PROJECTION_CONTROLS, sim, node.projection_controls);
    // apply_requested_resolution derives this origin from voxel size and voxel count, so it has to
    // run first or the origin lags behind a resized grid.
    for (int a = 0; a < 3; ++a) sim.zero_position_in_units[a] = static_cast<float>(node.zero_position_in_units[a]);
}

void copy_colouring(Simulation_Context& sim, const nodes::Node_Shading& s, bool unlit, Draw_Mode mode) {
    sim.unlit_mode = unlit && mode == Draw_Mode::Raytracer;
    sim.fuel_density_scale = static_cast<float>(s.fuel_density_scale);
    sim.fuel_density_min = static_cast<float>(s.fuel_density_min);
    sim.smoke_density_scale = static_cast<float>(s.smoke_density_scale);
    sim.smoke_density_min = static_cast<float>(s.smoke_density_min);
    sim.smoke_density_clamp = static_cast<float>(s.smoke_density_clamp);
    sim.flames_density_scale = static_cast<float>(s.flames_density_scale);
    sim.flames_density_min = static_cast<float>(s.flames_density_min);
    // Both smoke colours are kept without the 2.2 power here; copy_shading writes linearised
    // versions of the same two node colours to its own struct.
    sim.color_thin_smoke = rgba(s.color_thin_smoke);
    sim.color_dense_smoke = rgba(s.color_dense_smoke);
    sim.smoke_coloring_source = static_cast<int32_t>(s.smoke_coloring_source);
    // The minimum and maximum become an offset and a scale, here for the main smoke range and
    // below for the temperature range.
    const Remap smoke = remap_from_range(static_cast<float>(s.smoke_remap_range.min), static_cast<float>(s.smoke_remap_range.max));
    sim.smoke_remap_offset = smoke.offset;
    sim.smoke_remap_scale = smoke.scale;
    sim.smoke_remap_ramp = static_cast<float>(s.smoke_remap_ramp);
    const Remap temp = remap_from_range(static_cast<float>(s.smoke_remap_range_temp.min),
                                       static_cast<float>(s.smoke_remap_range_temp.max));
    sim.smoke_remap_offset_temp = temp.offset;
    sim.smoke_remap_scale_temp = temp.scale;
    sim.smoke_remap_by_temp = s.smoke_remap_by_temp;
    sim.smoke_R_ramp = static_cast<float>(s.smoke_R_ramp);
    sim.smoke_G_ramp = static_cast<float>(s.smoke_G_ramp);
    sim.smoke_B_ramp = static_cast<float>(s.smoke_B_ramp);
    sim.element_fuel_level = s.element_fuel_level;
    sim.element_smoke_level = s.element_smoke_level;
}

void copy_shading(Shading_Context& out, const nodes::Node_Shading& s, bool vol_connect) {
    // Fields read through b depend on the mode, while those read through s are shared by both
    // modes. A new setting that exists in both blocks must be read through b, or one mode will
    // ignore it.
    const nodes::Node_Shading_adv_parameters& b = s.adv_mode ? s.adv_parameters : s.remap_parameters;
    const auto f = [](double v) { return static_cast<float>(v); };
    out.has_shading = true;
    out.extinction_color = rgb(b.extinction_color);
    // The 0.001 keeps the density above zero for a non-negative setting: 0.5 becomes 0.501, and
    // without a connected volume only the 0.001 remains.
    out.max_shadow_density = vol_connect ? 0.001f + f(b.max_shadow_density) : 0.001f;
    out.shadow_softness = f(b.shadow_softness);
    out.scattering_radius = f(s.scattering_radius);
    out.scattering_occlusion = f(s.scattering_occlusion);
    out.scattering_intensity = f(b.scattering_intensity);
    out.scattering_intensity_shapes = f(b.scattering_intensity_shapes);
    out.scattering_intensity_ground = f(b.scattering_intensity_ground);
    out.scattering_attenuation = f(b.scattering_attenuation);
    out.scattering_tinting = rgb(b.scattering_tinting);
    // Zero switches off the volume's shadowing when it does not reach the scene; the shadowing of
    // shapes below has its own intensity and is not affected.
    out.shadowing_intensity = vol_connect ? f(b.shadowing_intensity) : 0.0f;
    out.shadowing_scattering = f(b.shadowing_scattering);
    out.shapes_shadowing_intensity = f(b.shapes_shadowing_intensity);
    out.powder_intensity = f(b.powder_intensity);
    out.mopf_attenuation = f(b.mopf_attenuation);
    out.mopf_contribution = f(b.mopf_contribution);
    out.mopf_phase_attenuation = f(b.mopf_phase_attenuation);
    out.mopf_phase_excentricity = f(b.mopf_phase_excentricity);
    out.mopf_octaves = whole(b.mopf_octaves.value);
    out.masking_low_freq = f(s.masking_low_freq);
    out.masking_med_freq = f(s.masking_med_freq);
    out.masking_hi_freq = f(s.masking_hi_freq);
    out.color_fuel = {linear(s.color_fuel.r), linear(s.color_fuel.g), linear(s.color_fuel.b)};
    // Single-colour mode swaps only the dense colour; the thin colour below is taken from its own
    // setting in both cases.
    out.color_dense_smoke = s.smoke_coloring_source == nodes::Smoke_Coloring_Type::Single_Color
                                ? linear_rgba(s.color_single_smoke)
                                : linear_rgba(s.color_dense_smoke);
    out.color_thin_smoke = linear_rgba(s.color_thin_smoke);
    out.blackbody_intensity = f(s.blackbody_intensity);
}

int32_t lighting_quality_multiplier(int64_t quality) {
    // As an unsigned number a negative quality turns huge, so -1 is clamped to 2 and yields 1
    // instead of shifting by a negative count. Qualities 0, 1 and 2 yield 4, 2 and 1.
    const auto q = static_cast<uint32_t>(quality);
    return 4 >> std::min<uint32_t>(q, 2);
}

float usable_timestep(double timestep) {
    // The tests below must see the narrowed value: 1e-60 is positive as a double but 0 as a float,
    // and 1e-40 survives as a float whose inverse overflows. Both end up as 1, as does NaN, which
    // fails the comparison with 0.
    const auto t = static_cast<float>(timestep);
    // The step's duration 1 / t must be finite as well.
    return (t > 0 && std::isfinite(t) && std::isfinite(1.0f / t)) ? t : 1.0f;
}

}  // namespace pyrelith_simulator
