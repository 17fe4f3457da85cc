#pragma once
// The lighting and scattering pass that precedes every volume image: the
// particle colours in the accumulation grid, the mip volumes, the per-voxel
// light of every scene light into `Shadow` (at the reduced lighting
// resolution), its optional blur, and the scattering volumes.

#include "pyrelith_simulator/gpu/context.hpp"

#include <array>
#include <cstdint>

namespace pyrelith_simulator {

// Parts of the light a capture leaves out. All false for the viewport.
struct Lighting_Options {
    bool skip_ambient = false;
    bool skip_direct = false;
    bool pure_shadow = false;              // each light gives its grey shadow term
    bool no_flames_scattering = false;
    bool no_shapes_emissive = false;
    bool no_particles_scattering = false;
    bool occlusion_cache = false;          // lights write the largest shadow term; ambient skipped
    bool scattering_only = false;          // keep the lighting, rebuild Mip0 and the scattering only
};

void do_lighting_and_scattering(Context& ctx, const Lighting_Options& options = {});

// The lighting step alone ("Render: Lighting"): every dispatched light into
// `Shadow`, or the one initial-only pass when none is, then the optional
// blur. Reads the mip volumes as they are.
void do_lighting(Context& ctx, const Lighting_Options& options);

// Uniform values of the lighting program that do not depend on the light.
struct Lighting_Common_Uniforms {
    float shadowing_intensity = 0, shapes_shadowing_intensity = 0;
    int32_t simulation_mode = 0;
    float spread = 0;
    int32_t quality_multiplier = 1;
    float upscale = 1, inverse_upscale = 1;
    bool force_complete_lighting = false;
    float max_shadow_density = 0;
    std::array<float, 3> viewdir{}, viewpos{}, extinction_color{};
    float powder_intensity = 0, mopf_attenuation = 0, mopf_contribution = 0, mopf_phase_attenuation = 0;
    float mopf_phase_excentricity = 0;
    int32_t mopf_octaves = 0;
    float masking_low_freq = 0, masking_med_freq = 0, masking_hi_freq = 0, masking_normalization = 0;
};
Lighting_Common_Uniforms lighting_common_uniforms(const Simulation_Context& sim, const Shading_Context& shading);

// Uniform values of one light. Fields a light mode does not use stay 0.
struct Light_Uniforms {
    int32_t light_mode = 4;  // 0 directional, 1 point, 2 spot, 3 ambient, 4 initial pass only
    std::array<float, 3> dir{}, light_color{}, light_position{};
    float light_bulb_size = 0, light_cone_ramp = 0;
    // Cosines of the half cone and of the half inner (fully lit) cone. The
    // inner one is kept at least a hair above the outer, so a spot without
    // penumbra gets a hard edge and never a division by zero.
    float opening_angle = 0, opening_angle_pen = 0;
    std::array<float, 3> ambient_color{}, ambient_occlusion_color{};
    float ambient_shadowing = 0, ambient_inherit_sky = 0;
    float light_inherit_sun = 0;
};
Light_Uniforms light_uniforms(const Light_Data& light, const Simulation_Context& sim, const Shading_Context& shading);

// The lighting program of one pass: a variant built for the light's kind and
// for the first or a later pass, which reads the occupancy lattice, or
// `Lighting_Simple`, which decides both at run time and filters its own
// occupancy taps: for the occlusion cache, the initial-only pass (light_mode
// 4) and a lit volume whose lattice would be too large (no `lattice`).
Program_Type lighting_program(int32_t light_mode, bool first, bool occlusion_cache, bool lattice);

// The size of the occupancy lattice of a lit volume of `extent` voxels per
// axis at quality multiplier q: lattice points every 2 voxels for an even q,
// every voxel otherwise, from 8 voxels before the first lit voxel to 8 past
// the last one.
std::array<int32_t, 3> occupancy_lattice_size(std::array<uint32_t, 3> extent, int32_t q);

// Whether the options let the light be dispatched.
bool light_dispatched(const Light_Data& light, const Lighting_Options& options);

// Unit direction of azimuth and elevation in degrees: (sin a cos e, cos a cos e, sin e).
std::array<float, 3> light_direction(float azimuth, float elevation);

// The largest blur radius of the lighting volume, in lit voxels per side
// (129 taps per axis); the blur programs clamp to the same bound.
inline constexpr float max_lighting_blur_radius = 64.0f;
// "radius" of the blur: shadowing_scattering / (q x voxel_size), within
// [0, max_lighting_blur_radius]; 0 for a non-finite or negative value.
float lighting_blur_radius(float shadowing_scattering, int32_t quality_multiplier, float voxel_size);

// "Render: Mip3": the 2 x 2 x 2 reduction of Mip2.
void do_mip3(Context& ctx);

// "Particles: Inject values color": the display colour of the particles into
// the accumulation grid.
void do_inject_particles_color(Context& ctx);

}  // namespace pyrelith_simulator
