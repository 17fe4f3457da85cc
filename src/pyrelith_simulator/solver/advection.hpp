#pragma once
// The first pass of a simulation step: voxels inside colliders are filled
// from their open neighbours, velocity and voxel data are advected by tracing
// each voxel centre backwards through the velocity field (at the simulation
// resolution and, with upscaling on, at the upscaled one), and the injection
// pass adds emission, forces, combustion, buoyancy and the extra divergence.

#include "pyrelith_simulator/gpu/shader_programs.hpp"
#include "pyrelith_simulator/gpu/types_enums.hpp"

#include <array>
#include <cstdint>

namespace pyrelith_simulator {

struct Context;
struct Simulation_Context;

// The upscale factor of a setting (1, 2, 3 or 4; 1 for a value outside the
// enumeration) and its integer form for sizes.
double upscale_factor(Upscaler_Setting upscaling);
int32_t upscale_factor_int(Upscaler_Setting upscaling);

// Metres per second of one unit of the stored velocity: a stored velocity v
// moves content by `velocity_step_scale` · v · dt voxels per step, and the
// simulation takes `timestep` steps per second. What leaves the program in
// world units converts with it.
inline constexpr double velocity_step_scale = 100.0;
double velocity_metres_per_second(const Simulation_Context& sim);

// The advection program without upscaling for the voxel mode, velocity mode
// and accuracy; the upscaling variant is the next program. `Invalid` for an
// enumerator outside its range.
Program_Type advection_program(Advection_Mode voxel_mode, Advection_Mode velocity_mode,
                               Advection_Accuracy accuracy);
// The variant of `advection_program` that advects the upscaled voxel data
// (`Invalid` when that is).
Program_Type advection_program_upscaled(Advection_Mode voxel_mode, Advection_Mode velocity_mode,
                                        Advection_Accuracy accuracy);

// The program to run for an advection program of `advection_program` or
// `advection_program_upscaled` in a simulation mode: with cubic voxel
// resampling in the combustion layout, the variant built without the cubic
// sums of temperature and fuel (which that layout resamples trilinearly; it
// writes the same bits); otherwise `program` itself.
Program_Type advection_program_for_mode(Program_Type program, Simulation_Mode mode);

// The program that gathers each work group's trace bounds before the cubic
// variants of `advection_program` (or of its upscaling variant) run, the
// work groups' choice of tap frame; `Invalid` when nothing is cubic.
Program_Type advection_trace_bounds_program(Advection_Mode voxel_mode, Advection_Mode velocity_mode,
                                            Advection_Accuracy accuracy, bool upscaled);

// The injection program for the simulation mode and the deepest emitter shape
// stack; `Invalid` for an unknown mode or a stack too deep for every tier
// (the injection is then skipped).
Program_Type injection_program(Simulation_Mode mode, int64_t max_stack_depth);

// The variant of an injection program for the voxels no emitter reaches (no
// emitter loop), `Invalid` for a program without one.
Program_Type injection_program_without_emitters(Program_Type injection);

// The optional parts of the injection a program variant is built with.
struct Injection_Features {
    bool forces = true;         // the emitters' own and the global forces
    bool field_effects = true;  // wind, the emitters' divergence noise, shredding, the bounds mask
    bool models = true;         // voxelised meshes among the shapes the emitters walk
};
// The injection passes: over the simulation grid where some emitter reaches,
// over the rest of it (the variant without the emitter loop, where the
// emitters' own forces and divergence noise have no code), and over the
// upscaled voxel data (which stores neither velocity nor divergence, so only
// the bounds mask counts there).
enum class Injection_Pass { Emitters, Without_Emitters, Upscaled };
// The features the settings switch on for an injection pass. A feature is
// off only when it leaves every voxel of the pass as it is.
Injection_Features injection_features(const Simulation_Context& sim, Injection_Pass pass);
// The variant of an injection program (a tier's or the one without emitters)
// built with `features`; the forces come with the field effects, so with the
// forces and the models on this is `injection` itself. The program without
// emitters walks no shape, so the models do not count for it. `Invalid` for
// any other program.
Program_Type injection_program_variant(Program_Type injection, Injection_Features features);

// A box of voxels [lo, hi) of the velocity grid.
struct Voxel_Box {
    std::array<int32_t, 3> lo{}, hi{};
    bool empty() const { return lo[0] >= hi[0] || lo[1] >= hi[1] || lo[2] >= hi[2]; }
};
// The voxels where some emitter's mask can be above 0: outside them the
// emitters add nothing, so the injection runs its variant without emitters
// there. Bounded are stacks of spheres (traced or not), boxes, rounded boxes,
// capsules, tori, cylinders and rounded cylinders joined by unions and
// smooth unions; any other shape, modifier or blend gives the whole grid.
Voxel_Box emitter_reach(const Simulation_Context& sim);

// The uniforms of one advection dispatch, as do_advect sets them.
struct Advect_Pass_Uniforms {
    std::array<int32_t, 3> num_velocity_voxels{};
    std::array<int32_t, 3> num_voxel_voxels{};
    std::array<float, 3> dt_scaled{};
    std::array<float, 3> uvw_scale{};
    std::array<float, 3> advection_offset_scaled{};
    std::array<float, 3> advection_offset{};
    float dt = 0;
    float upscale_scale = 1;
    float inverse_upscale_scale = 1;
    bool colored_smoke_mode = false;
    bool limit_voxels = false;
    bool limit_velocity = false;
};

// The uniforms of the simulation-resolution pass (`upscaled` false) or of the
// upscaled-data pass (`upscaled` true) from the simulation settings.
Advect_Pass_Uniforms advect_pass_uniforms(const Simulation_Context& sim, bool upscaled);

// One advection step with injection on the context's texture chains.
// Afterwards `Velocity` has rotated once, `Advection` twice, and
// `Advection_Upscaled` once (fast upscaler) or twice (upscaling on). When the
// injection is skipped for a too-deep shape stack, `Extra_Divergence` is
// cleared so that the projection adds no stale expansion.
void do_advect(Context& ctx, float time);

}  // namespace pyrelith_simulator
