#pragma once
// Putting back the swirl the grid loses: vorticity confinement at the grid's
// scale and on a velocity reduced by 4 per axis, and the vorticles, a pool of
// small vortex elements that live, drift with the flow and stir the velocity.

#include "pyrelith_simulator/gpu/context.hpp"

namespace pyrelith_simulator {

// The phase of the solver step ("Sim: Vorticity + Vorticles"): reduction,
// both vorticity fields and the confinement when either strength is > 0, the
// vorticle update and injection when vorticles are active.
//
// The curl and the confinement walk a z column per invocation and keep the
// plane they share with the next voxel (`Column`, what the step runs); the
// `Voxel` programs take one voxel per invocation. Both write the same bits.
enum class Vorticity_Walk { Voxel, Column };
void do_vorticity(Context& ctx, Vorticity_Walk walk = Vorticity_Walk::Column);

// The vorticle pool as glyphs (a ring and two axis strips each) in the opaque
// render target; alpha holds the distance from the camera in voxels. Clears
// colour and depth first unless `opaque_cleared`, which it then sets.
void do_render_vorticles(Context& ctx, bool& opaque_cleared);

// One record of the vorticle pool as the programs store it (std430, 48 bytes).
struct Vorticle {
    f32x3 position;
    float size;
    f32x3 rotation_axis;
    float rotation_velocity;
    float lifetime;
    float current_lifetime;
    float advection_intensity;
    float push_velocity;
};
static_assert(sizeof(Vorticle) == 48);

}  // namespace pyrelith_simulator
