#pragma once
// The lighting mip chain: the half-resolution first mip of the volume (its
// occlusion or its scattered light), the empty-space accelerator, the 2 x 2 x 2
// reductions, the light and shadow of shapes and particles injected into the
// first mip, the scattering blur of every level and their mixing, and the
// generic fill of a whole texture.

#include "pyrelith_simulator/gpu/context.hpp"

#include <cstdint>
#include <optional>

namespace pyrelith_simulator {

// The program variant for the deeper of the two shape stacks: _2, _4, _8, _16
// for depths below 3, 5, 9 and 22; nullopt at 22 or more (the pass does nothing).
std::optional<Program_Type> mip_reduction_convert_program(int64_t depth);
std::optional<Program_Type> mip_inject_colliders_program(int64_t depth);

// Whether the collider injection would change the first lighting mip: a
// light-emitting collider, an emitter with an emissive colour, a shadow-casting
// shape, particle light, or a smoke shadowing other than 100 %. Without any
// the pass would rewrite every texel as it is (the mip holds no NaN), so it is
// not dispatched at all: the software rasteriser pays for shape loops whose
// results are unused.
bool mip_injection_changes_light(const Simulation_Context& sim, float shadowing_intensity, float particle_light);

// Whether any collider or emitter of the frame casts a shadow: without one
// the occlusion mip walks no shapes (their shadow would be nothing).
bool shadow_casters_present(const Simulation_Context& sim);

// Whether the occlusion Mip0 this frame's sim context builds may hold a
// shape or particle shadow in y: false only when it is built without one
// (y is then 0 everywhere), so the light march's shape tap would read 0.
bool occlusion_mip_may_hold_shape_shadow(const Simulation_Context& sim);

// "Render: Mip0" (occlusion mode) or "Render: Mip0 Scatter".
void do_mip0(Context& ctx, bool occlusion_mode, bool six_point_mode, bool no_flame_light);
// "Mip Accelerator Fill": the empty-space mask (Mip0_Adv, or Mip_Adv_Upscale when upscaled).
void do_mip_fill_accelerator(Context& ctx);
// The occlusion Mip0 and the mask, as do_mip0(ctx, true, false, ...) then
// do_mip_fill_accelerator, in one pass over the volume ("Render: Mip0") when
// the mask is Mip0_Adv at Mip0's size.
void do_mip0_with_accelerator(Context& ctx, bool no_flame_light);
// "Render: Mip1" and "Render: Mip2": 2 x 2 x 2 averages of the level below.
void do_mip1(Context& ctx);
void do_mip2(Context& ctx);
// "Render: Mip Inject Colliders": shape and particle light and shadow into Mip0.
// Does nothing without a shading node.
void do_mip_inject_colliders(Context& ctx, bool no_shape_emission, bool no_particle_light,
                             GPU_Particles_Context& particles);
// The scattering blur walks up to this many texels each way along each axis
// of every level: a larger radius (from a hand-edited project, say) would
// only cost time, as the levels are at most a few hundred texels wide, and an
// unbounded one would hang the driver. The shaders hold the same bound.
inline constexpr float max_scattering_blur_radius = 64.0f;
// The blur radius the programs get: the shading radius held within
// [0, max_scattering_blur_radius], 0 for a NaN or negative radius. At 0 the
// blur passes light through unchanged.
float scattering_blur_radius(float radius);

// "Render: Mip Bloom Blur" then "Render: Mip Bloom Mixing".
void do_mip_bloom(Context& ctx);
// "Sim: Set Value Texture <name>": every texel of the chain's texture at
// `offset` becomes (value, value, value, value).
void do_set_value(Context& ctx, Texture_Name name, int64_t offset, float value);

}  // namespace pyrelith_simulator
