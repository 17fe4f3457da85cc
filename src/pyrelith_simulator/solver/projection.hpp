#pragma once
// Pressure projection: the multigrid solve that makes the velocity field
// divergence-free (keeping the injection's target divergence), with the
// hourglass filter, divergence, gradient and pressure accumulation passes.
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace pyrelith_simulator {

// Coarsest multigrid level (0 to 4) of the V-cycle on a grid of n voxels.
int64_t multigrid_depth(const i64x3& n);

// Hourglass filter of the velocity field; nothing when strength <= 0.
void do_hourglass_filter(Context& ctx, float strength);
// Divergence of the velocity (minus the injection's target divergence) into
// `Divergence`; with initialize_pressure the pressure starts at divergence / 9.
void do_divergence(Context& ctx, bool is_pre_divergence, bool initialize_pressure);
// `iterations` relaxation sweeps of `program` on one level.
void do_projection_iterate(Context& ctx, Program_Type program, Texture_Name x, Texture_Name b, Texture_Name collision,
                           int64_t level, float omega, int64_t iterations);
// Residual of level `level` into the next texture of the x chain.
void do_projection_residual(Context& ctx, Texture_Name x, Texture_Name b, Texture_Name collision, Texture_Name size_of,
                            int64_t level);
// Full-weighting restriction of the residual to the next coarser level.
void do_projection_restrict(Context& ctx, Texture_Name fine_x, Texture_Name coarse_b, Texture_Name coarse_x,
                            int64_t level);
// Trilinear prolongation of the coarse correction of `level` into level - 1.
void do_projection_prolongate(Context& ctx, Texture_Name coarse_x, Texture_Name fine_x, int64_t level);
// Velocity minus the pressure gradient.
void do_gradient(Context& ctx);
// `Pressure_Accumulate` += `Pressure`.
void do_pressure_correction(Context& ctx);

// The V-cycle schedule of projection pass `pass` (see `multigrid_pass`), and
// the schedule of one recipe block.
void do_multigrid(Context& ctx, int64_t pass = 0);
void do_multigrid_recipe(Context& ctx, std::span<const Multigrid_Node> block);

// The whole projection phase of a step: "Projection" with its intro
// (collision preparation, hourglass filter), iterations and outro.
void do_projection(Context& ctx);

}  // namespace pyrelith_simulator
