#pragma once
// The viewport's three render quality presets.

#include "main/project/settings.hpp"
#include "qse/enum_names.hpp"

#include <array>
#include <cstdint>

namespace pyrelith {

QSE_ENUM(Render_Quality_Preset_Type, uint8_t, Low, Medium, High)

// Indexed by Render_Quality_Preset_Type. The viewport's quality menu marks
// the preset equal to the current settings; Low is the viewport's quality
// until the preferences say otherwise.
inline constexpr std::array<Render_Quality_Settings, 3> VIEWPORT_QUALITY_PRESETS = [] {
    Render_Quality_Settings low;
    low.lighting_quality = 1;
    low.checkerboard_rendering = true;
    low.disable_checkerboard_part = true;
    low.raymarch_tricubic = low.raymarch_tricubic_smoke = low.raymarch_tricubic_shadows = false;
    low.raymarch_tricubic_intensity = 1.0;
    low.raymarch_tricubic_ambient = false;
    low.raymarch_HQgradients = false;
    low.raymarch_step_len = 1.5;
    low.raymarch_dithering = true;
    low.raymarch_dithering_intensity = 1.0;
    low.SDF_aa = SDF_Aa_Mode::FXAA;
    low.SOIT_quality = SOIT_Quality::Low;

    Render_Quality_Settings medium = low;
    medium.raymarch_tricubic = medium.raymarch_tricubic_smoke = medium.raymarch_tricubic_shadows = true;
    medium.raymarch_tricubic_ambient = true;
    medium.raymarch_step_len = 1.0;

    Render_Quality_Settings high = medium;
    high.lighting_quality = 2;
    high.raymarch_HQgradients = true;
    high.raymarch_step_len = 0.5;
    high.raymarch_dithering_intensity = 0.5;
    high.SOIT_quality = SOIT_Quality::High;
    return std::array<Render_Quality_Settings, 3>{low, medium, high};
}();

}  // namespace pyrelith
