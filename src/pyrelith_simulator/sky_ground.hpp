#pragma once
// What lies behind and below the simulation: the sky (uniform, shade or a
// single-scattering atmosphere with a sun disc, plus the sky palette the
// lights reuse) and the infinite ground plane lit and shadowed by the lights.

#include "pyrelith_simulator/context.hpp"

#include <cstdint>

namespace pyrelith_simulator {

// "Render: Viewport Raymarch Skybox": the sky into `output` at `image_offset`.
void do_raymarch_skybox(Context& ctx, Texture_Name output, int64_t image_offset, bool checkerboard);

// Ground "shadow_pass" values.
enum Ground_Shadow_Pass : int32_t {
    Ground_Normal = 0,
    Ground_Shadow_Catcher = 1,
    Ground_White = 2,        // white ground for the shapes' shadow layers
    Ground_Transparent = 3,
    Ground_Emission_Only = 4,
};

// "Render: Raymarch Ground Pass": the ground over the image read from
// `output` at `texture_offset`, written at `image_offset`.
void do_raymarch_ground(Context& ctx, Texture_Name output, int64_t texture_offset, int64_t image_offset,
                        bool checkerboard, int32_t shadow_pass);

}  // namespace pyrelith_simulator
