/*
 * Describes render quality as one plain value whose members start off, zero or at their lowest
 * mode, and builds three ready-made values at compile time. Each preset starts as a copy of the
 * one before it and states just what differs, so a change to the low one reaches the others unless
 * they override it.
 */
#pragma once
// The render quality of the viewport (a preference) and of a project's
// exports, and the viewport's three quality presets.

#include "pyrelith_simulator/types_enums.hpp"
#include "qse/enum_names.hpp"

#include <array>
#include <cstdint>

namespace pyrelith {

// A default-constructed value equals none of the presets: its lighting_quality is 0, while theirs
// are 1, 1 and 2.
struct Render_Quality_Settings {
    int64_t lighting_quality = 0;
    bool checkerboard_rendering = false;
    bool disable_checkerboard_part = false;
    bool raymarch_tricubic = false;
    bool raymarch_tricubic_smoke = false;
    bool raymarch_tricubic_shadows = false;
    double raymarch_tricubic_intensity = 0;
    bool raymarch_tricubic_ambient = false;
    bool raymarch_HQgradients = false;
    double raymarch_step_len = 0;
    bool raymarch_dithering = false;
    double raymarch_dithering_intensity = 0;
    pyrelith_simulator::SDF_Aa_Mode SDF_aa = pyrelith_simulator::SDF_Aa_Mode::None;
    pyrelith_simulator::SOIT_Quality SOIT_quality = pyrelith_simulator::SOIT_Quality::Low;

    // Doubles compare exactly, so a step length of 0.99 no longer matches the medium preset's 1.0.
    friend bool operator==(const Render_Quality_Settings&, const Render_Quality_Settings&) = default;
};

// The order here must match the array returned below: Low is index 0, High is 2.
QSE_ENUM(Render_Quality_Preset_Type, uint8_t, Low, Medium, High)

// Indexed by Render_Quality_Preset_Type. The viewport's quality menu marks
// the preset equal to the current settings.
inline constexpr std::array<Render_Quality_Settings, 3> VIEWPORT_QUALITY_PRESETS = [] {
    Render_Quality_Settings low;
    low.lighting_quality = 1;
    low.checkerboard_rendering = true;
    low.disable_checkerboard_part = true;
    low.raymarch_tricubic_intensity = 1.0;
    low.raymarch_step_len = 1.5;
    low.raymarch_dithering = true;
    low.raymarch_dithering_intensity = 1.0;
    low.SDF_aa = pyrelith_simulator::SDF_Aa_Mode::FXAA;
    low.SOIT_quality = pyrelith_simulator::SOIT_Quality::Low;

    Render_Quality_Settings medium = low;
    medium.raymarch_tricubic = medium.raymarch_tricubic_smoke = medium.raymarch_tricubic_shadows = true;
    medium.raymarch_tricubic_ambient = true;
    medium.raymarch_step_len = 1.0;

    Render_Quality_Settings high = medium;
    high.lighting_quality = 2;
    high.raymarch_HQgradients = true;
    // The step length falls from 1.5 through 1.0 to 0.5 across the presets.
    high.raymarch_step_len = 0.5;
    high.raymarch_dithering_intensity = 0.5;
    high.SOIT_quality = pyrelith_simulator::SOIT_Quality::High;
    return std::array<Render_Quality_Settings, 3>{low, medium, high};
}();

}  // namespace pyrelith
