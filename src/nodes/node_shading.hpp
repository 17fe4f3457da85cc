/*
 * Declares the state of a volume lighting and colouring node, with the functions that keep it
 * consistent and describe it to the graph. Two full sets of lighting values live side by side in
 * the node, one derived and one edited by hand, and `adv_mode` says which of them leads. The
 * colouring fields form three groups, for flames, smoke and fuel, each with its own on-off level
 * switch. The reflection lists make fields reachable by name, so a field left out of them is
 * internal state that code has to fill by itself.
 */
#pragma once
// The Shading node: the volume's lighting (shadowing, extinction, multiple
// scattering, ambient occlusion, emissive masking) and the colouring of
// flames, smoke and fuel. A graph holds at most one. In simple mode `update`
// derives `remap_parameters` from six master values; in advanced mode the
// user edits `adv_parameters`.

#include "graph/node.hpp"
#include "graph/values.hpp"

#include <cstdint>
#include <string_view>

namespace nodes {

// The two lists differ only in their first entry: flames can be coloured as a blackbody, smoke by
// a single colour. They are separate types, so a value of one cannot be passed for the other by
// mistake.
QSE_ENUM(Flames_Coloring_Type, uint8_t, Blackbody, Color_Ramp, Exposed_Color_Gradient)
QSE_ENUM(Smoke_Coloring_Type, uint8_t, Single_Color, Color_Ramp, Exposed_Color_Gradient)

struct Node_Shading_adv_parameters {
    // A set does not record which mode it came from; that is known only from `adv_mode` in the
    // node that holds it.
    double shadowing_intensity, shapes_shadowing_intensity, shadowing_scattering, shadow_softness, max_shadow_density;
    graph::Color_Rgb extinction_color;
    double mopf_attenuation, mopf_contribution, mopf_phase_attenuation;
    graph::Integer mopf_octaves;
    double mopf_phase_excentricity;
    double scattering_intensity, scattering_intensity_shapes, scattering_intensity_ground, scattering_attenuation;
    graph::Color_Rgb scattering_tinting;
    double powder_intensity;
    bool ao_active;
    double ao_intensity, ao_intensity_dl, ao_intensity_em, ao_max_attenuation_em, ao_max_attenuation_dl, ao_radius;
    graph::Color_Rgb ao_extinction;
};
// Names every member of the struct in declaration order. A new field has to be added here too, or
// it cannot be reached by name.
GRAPH_REFLECT(Node_Shading_adv_parameters, shadowing_intensity, shapes_shadowing_intensity, shadowing_scattering,
              shadow_softness, max_shadow_density, extinction_color, mopf_attenuation, mopf_contribution,
              mopf_phase_attenuation, mopf_octaves, mopf_phase_excentricity, scattering_intensity,
              scattering_intensity_shapes, scattering_intensity_ground, scattering_attenuation, scattering_tinting,
              powder_intensity, ao_active, ao_intensity, ao_intensity_dl, ao_intensity_em, ao_max_attenuation_em,
              ao_max_attenuation_dl, ao_radius, ao_extinction)

struct Node_Shading : graph::Node {
    Node_Shading_adv_parameters adv_parameters;
    // Same type as `adv_parameters`, so a whole set can be copied from one to the other with a
    // single assignment.
    Node_Shading_adv_parameters remap_parameters;  // derived in simple mode; not a parameter
    bool adv_mode, previous_mode;
    // These five sit outside the two lighting sets, so they exist once whatever the mode.
    double particles_scattering_contribution, direct_scattering_contribution,
        flames_scattering_contribution_intensity, scattering_radius, scattering_occlusion;
    // The simple-mode inputs start here: this colour and the five `master_` numbers below it.
    graph::Color_Rgb master_extinction_color;
    double master_shadowing_intensity, master_shadowing_sharpness, master_smoke_thickness,
        master_lighting_anisotropy, master_ao;
    bool raymarch_sharpening;
    double raymarch_sharpening_intensityS, raymarch_sharpening_intensityF, raymarch_sharpening_intensityT;
    bool masking_active;
    double masking_reference, masking_width, masking_low_freq, masking_med_freq, masking_hi_freq, masking_ramp,
        masking_intensity;
    double color_temp_mix;  // not a parameter
    bool element_flames_level;
    // Moving to or from Exposed_Color_Gradient changes which pins the node needs, so
    // `shading_update` has to run afterwards. The same holds for `smoke_coloring_source`.
    Flames_Coloring_Type flames_coloring_source;
    graph::Min_Max_Float flames_remap_range;
    double flames_remap_ramp;
    bool flames_remap_clamp;
    double flames_masking_by_flames, flames_masking_by_density;
    graph::Color_Rgba_Gradient flames_Ramp_color;
    double flames_R_ramp, flames_G_ramp, flames_B_ramp;
    bool flames_translucency_active;
    double flames_translucency_level, flames_translucency_width, blackbody_scale;
    // A switch, not an amount: the number with nearly the same name,
    // `flames_scattering_contribution_intensity`, is declared near the top.
    bool flames_scattering_contribution;
    double flames_density_scale, flames_density_min;
    double blackbody_intensity;  // not a parameter
    double flames_alpha;
    bool element_smoke_level;
    // Holds a gradient despite its name, while the dense and thin smoke colours below are plain
    // RGBA values.
    graph::Color_Rgba_Gradient color_single_smoke;
    graph::Color_Rgba color_dense_smoke, color_thin_smoke;
    double smoke_R_ramp, smoke_G_ramp, smoke_B_ramp, smoke_density_scale, smoke_density_min, smoke_density_clamp;
    Smoke_Coloring_Type smoke_coloring_source;
    graph::Min_Max_Float smoke_remap_range, smoke_remap_range_temp;
    double smoke_remap_ramp;
    bool smoke_remap_by_temp;
    double smoke_blackbody_intensity;  // not a parameter
    bool element_fuel_level;
    graph::Color_Rgb color_fuel;
    double fuel_density_scale, fuel_density_min;
};
// Four members are left out on purpose: `remap_parameters`, `color_temp_mix`,
// `blackbody_intensity` and `smoke_blackbody_intensity`. `previous_mode` is listed, although it
// sits beside `adv_mode` as a second copy of the mode.
GRAPH_REFLECT(Node_Shading, adv_parameters, adv_mode, previous_mode, particles_scattering_contribution,
              direct_scattering_contribution, flames_scattering_contribution_intensity, scattering_radius,
              scattering_occlusion, master_extinction_color, master_shadowing_intensity, master_shadowing_sharpness,
              master_smoke_thickness, master_lighting_anisotropy, master_ao, raymarch_sharpening,
              raymarch_sharpening_intensityS, raymarch_sharpening_intensityF, raymarch_sharpening_intensityT,
              masking_active, masking_reference, masking_width, masking_low_freq, masking_med_freq, masking_hi_freq,
              masking_ramp, masking_intensity, element_flames_level, flames_coloring_source, flames_remap_range,
              flames_remap_ramp, flames_remap_clamp, flames_masking_by_flames, flames_masking_by_density,
              flames_Ramp_color, flames_R_ramp, flames_G_ramp, flames_B_ramp, flames_translucency_active,
              flames_translucency_level, flames_translucency_width, blackbody_scale, flames_scattering_contribution,
              flames_density_scale, flames_density_min, flames_alpha, element_smoke_level, color_single_smoke,
              color_dense_smoke, color_thin_smoke, smoke_R_ramp, smoke_G_ramp, smoke_B_ramp, smoke_density_scale,
              smoke_density_min, smoke_density_clamp, smoke_coloring_source, smoke_remap_range,
              smoke_remap_range_temp, smoke_remap_ramp, smoke_remap_by_temp, element_fuel_level, color_fuel,
              fuel_density_scale, fuel_density_min)

// Keeps `remap_parameters` and `adv_parameters` in step with `adv_mode` and
// exposes the colour pins an Exposed_Color_Gradient source needs.
void shading_update(Node_Shading& node);
// Takes the node because the tabs are worked out per call, where the shape nodes give a fixed
// `info.tabs` list.
void shading_get_tabs(Node_Shading& node, graph::Text_List& result);
// Works on one tab at a time, so a caller that wants the full set asks once for each name from
// `shading_get_tabs`.
void shading_get_parameters(Node_Shading& node, std::string_view tab, graph::Text_List& result);

graph::Node_Info node_shading_info();

}  // namespace nodes
