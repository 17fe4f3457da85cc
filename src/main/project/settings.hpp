#pragma once
// The settings records that projects and the preferences file store field by
// field: the render quality (of the viewport, kept in the preferences, and of
// exports, kept per project) and the project's own settings. Both are
// described for reflection, so a field added here travels in project files
// as a new key with no other change.

#include "graph/types.hpp"
#include "pyrelith_simulator/gpu/types_enums.hpp"
#include "qse/enum_names.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace pyrelith {

using pyrelith_simulator::SDF_Aa_Mode;
using pyrelith_simulator::SOIT_Quality;

// Defaults are the viewport's initial quality.
struct Render_Quality_Settings {
    int64_t lighting_quality = 1;
    bool checkerboard_rendering = true;
    bool disable_checkerboard_part = true;
    bool raymarch_tricubic = false;
    bool raymarch_tricubic_smoke = false;
    bool raymarch_tricubic_shadows = false;
    double raymarch_tricubic_intensity = 1;
    bool raymarch_tricubic_ambient = false;
    bool raymarch_HQgradients = false;
    double raymarch_step_len = 1.5;
    bool raymarch_dithering = true;
    double raymarch_dithering_intensity = 1;
    SDF_Aa_Mode SDF_aa = SDF_Aa_Mode::FXAA;
    SOIT_Quality SOIT_quality = SOIT_Quality::Low;
    friend bool operator==(const Render_Quality_Settings&, const Render_Quality_Settings&) = default;
};
GRAPH_REFLECT(Render_Quality_Settings, lighting_quality, checkerboard_rendering, disable_checkerboard_part,
              raymarch_tricubic, raymarch_tricubic_smoke, raymarch_tricubic_shadows, raymarch_tricubic_intensity,
              raymarch_tricubic_ambient, raymarch_HQgradients, raymarch_step_len, raymarch_dithering,
              raymarch_dithering_intensity, SDF_aa, SOIT_quality)

// The quality exports render at unless the project changes it.
Render_Quality_Settings default_export_quality();

struct Project_Settings {
    std::array<double, 2> loop_region = {0, 128.0 / 60.0};  // seconds: 128 frames at 60 per second
    bool loop = false;
    double frames_per_second = 60;
    std::string notes_text;
    std::string projection_recipe;
    bool show_notes_on_open = false;
    bool read_only = false;  // the project refuses to overwrite its own file
    Render_Quality_Settings export_quality = default_export_quality();
    bool view_upscale = true;
    bool show_bbox = false;
    bool show_shapes = true;
    bool show_backplates = true;
    bool show_simulation = true;
    bool show_masking = false;
    bool show_vertex_color = false;
    bool accelerator = true;
    bool mip_accelerator = true;
    bool display_r = true;
    bool display_g = true;
    bool display_b = true;
    bool display_a = true;
    friend bool operator==(const Project_Settings&, const Project_Settings&) = default;
};
GRAPH_REFLECT(Project_Settings, loop_region, loop, frames_per_second, notes_text, projection_recipe,
              show_notes_on_open, read_only, export_quality, view_upscale, show_bbox, show_shapes, show_backplates,
              show_simulation, show_masking, show_vertex_color, accelerator, mip_accelerator, display_r, display_g,
              display_b, display_a)

inline Render_Quality_Settings default_export_quality() {
    Render_Quality_Settings q;
    q.lighting_quality = 2;
    q.checkerboard_rendering = false;
    q.disable_checkerboard_part = false;
    q.raymarch_tricubic = true;
    q.raymarch_tricubic_smoke = true;
    q.raymarch_tricubic_shadows = true;
    q.raymarch_tricubic_intensity = 1.0;
    q.raymarch_tricubic_ambient = true;
    q.raymarch_HQgradients = true;
    q.raymarch_step_len = 0.25;
    q.raymarch_dithering = true;
    q.raymarch_dithering_intensity = 0.25;
    q.SDF_aa = SDF_Aa_Mode::FXAA;
    q.SOIT_quality = SOIT_Quality::High;
    return q;
}

}  // namespace pyrelith
