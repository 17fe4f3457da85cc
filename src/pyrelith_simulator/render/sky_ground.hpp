#pragma once
// What lies behind and below the simulation: the sky (uniform, shade or a
// single-scattering atmosphere with a sun disc, plus the sky palette the
// lights reuse) and the infinite ground plane lit and shadowed by the lights.

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <array>
#include <cstdint>

namespace pyrelith_simulator {

// "Render: Viewport Raymarch Skybox": the sky into `output` at `image_offset`.
void do_raymarch_skybox(Context& ctx, Texture_Name output, int64_t image_offset, bool checkerboard);

// "Render: Sky Palette": the sun and mean sky colours of the current sky
// into `Render_Sky_Palette`, run before the lighting that reads them. An
// empty palette (cleared at start and by a hard reset) takes them at once;
// afterwards it moves 15 % toward them per call.
void do_update_sky_palette(Context& ctx);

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
// Rows [first, end) of an image.
using Row_Range = std::array<int32_t, 2>;

// The same into `output`, its first pass reading the image under the ground
// from `under` and each light's pass the image so far from `previous`, over
// the rows `rows` only; the other rows of `output` take `under` as it is (a
// pixel whose ray misses the plane keeps what lies under the ground).
void do_raymarch_ground(Context& ctx, Texture_Binding under, Texture_Binding previous, Texture_Binding output,
                        bool checkerboard, int32_t shadow_pass, Row_Range rows);

// The state a ground pass builds its program for (see the program's
// GROUND_STATE): the pattern (Ground_Style), the light kind
// (Ground_Light_Mode), the Ground_Shadow_Pass and the unlit switch; -1 (the
// generic build) for values outside those lists.
int64_t ground_state(int32_t ground_style, int32_t light_mode, int32_t shadow_pass, bool unlit);

// The rows of an image of `size` pixels where a camera ray may meet the
// ground plane at height `plane_z` (voxels from the box centre, scaled as
// the programs scale it), widened to whole blocks of four rows so the
// dithering and the checkerboard pattern stay where a whole-image pass puts
// them. Any doubt (a ray grazing the horizon, a camera that is not finite)
// keeps the row: drawing it costs time, never a pixel.
Row_Range ground_rows(const Uniforms_Raymarch& camera, std::array<int32_t, 2> size, float plane_z);

// The plane's height as the ground program derives it, for `ground_rows`.
float ground_plane_height(const Context& ctx);

// The sky settings as the programs take them (percentages as fractions).
// The ground passes upload them too, as zeros with style None when the scene
// has no sky.
struct Sky_Uniforms {
    bool has_sun = false;
    float light_azimuth = 0, light_elevation = 0;  // degrees; uploaded only with a sun
    int32_t background_style = 0;                  // Background_Style
    f32x3 background_color{}, background_atm_color{}, background_secondary_color{};
    float background_intensity = 0, background_atm_RAYLEIGH = 0, background_atm_MIE = 0;
    float background_shade_min = 0, background_shade_max = 0;
};

Sky_Uniforms sky_uniforms(const Skybox_Data& sky);

// Ground "light_mode" values.
enum Ground_Light_Mode : int32_t {
    Ground_Light_Directional = 0,
    Ground_Light_Point = 1,
    Ground_Light_Spot = 2,
    Ground_Light_Ambient = 3,
    Ground_First_Pass = 99,
};

// The per-light uniforms of one ground pass. Only the fields of the light's
// kind are uploaded; every value is finite.
struct Ground_Light_Uniforms {
    int32_t light_mode = Ground_First_Pass;
    f32x3 light_position{};  // voxels from the box corner
    f32x3 light_color{};
    f32x3 light_dir{};
    float light_bulb_size = 0;
    float light_inherit_sun = 0;
    float light_cone_ramp = 0;
    float opening_angle = 0, opening_angle_pen = 0;  // cosines of the half angles
    f32x3 ambient_color{}, ambient_occlusion_color{};
    float ambient_shadowing = 0, ambient_inherit_sky = 0;
};

// The uniforms of `light` for the ground pass. A directional light inherits
// the sky's sun colour only when it is that sun (the same record).
Ground_Light_Uniforms ground_light_uniforms(const Light_Data& light, const Shading_Context& shading, float voxel_size,
                                           f32x3 zero_position_in_units);

}  // namespace pyrelith_simulator
