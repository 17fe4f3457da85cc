#pragma once
// Seamless looping: a second simulation kept in the sync chains, restarted
// from a snapshot at every cycle boundary and blended into the main state
// (or into separate display chains) by a curve of the cycle's progress.
// The set-up raises the flags; these procedures act on them.

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"

namespace pyrelith_simulator {

class Simulation_Passes;

// Exchanges the contents of the current textures of a and b in one pass (the
// handles stay where they are).
void do_swap(Context& ctx, Texture_Name a, Texture_Name b);

// dst = mix(a, b, factor) texel by texel over the current textures; dst may be a.
void do_blend(Context& ctx, Texture_Name a, Texture_Name b, Texture_Name dst, float factor);

// The blend factor for a cycle progress p in [0, 1]; 0 for an unknown curve.
float loop_blend_factor(Blending_Curve curve, float p);

// Runs one solver step (`passes.step`) on the second simulation: the sync
// chains are swapped in around it.
void do_loop_step(Context& ctx, Simulation_Passes& passes);

// After the main step: capture the snapshot or restart the second simulation,
// blend by the cycle's progress, and swap in what the viewport shows.
void do_loop_cache_and_blend(Context& ctx);

// After the render: undo the display swap of do_loop_cache_and_blend.
void do_loop_swap_back(Context& ctx);

}  // namespace pyrelith_simulator
