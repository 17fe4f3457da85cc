#pragma once
// The lighting and scattering pass that precedes every volume image: the
// particle colours in the accumulation grid, the mip volumes, the per-voxel
// light of every scene light into `Shadow` (at the reduced lighting
// resolution), its optional blur, and the scattering volumes.

#include "pyrelith_simulator/context.hpp"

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

// "Render: Mip2 Shadow" and "Render: Mip3": 2 x 2 x 2 reductions of Mip1 and Mip2.
void do_mip2_shadow(Context& ctx);
void do_mip3(Context& ctx);

// "Particles: Inject values color": the display colour of the particles into
// the accumulation grid.
void do_inject_particles_color(Context& ctx);

}  // namespace pyrelith_simulator
