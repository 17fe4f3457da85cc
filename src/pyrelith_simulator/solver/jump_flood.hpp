#pragma once
// Jump flood and field build of the voxelisation: from the seeds of the
// raster pass, every voxel within 17 voxels of a model's surface learns its
// nearest triangle, its distance and the surface velocity there; the mask
// channels grow two voxels beyond the surface; the tiles written are kept
// for the next frame's incremental clear.

#include "pyrelith_simulator/gpu/context.hpp"

#include <cstdint>

namespace pyrelith_simulator {

// Distances are stored up to this many voxels; farther is "far".
inline constexpr float jump_flood_band = 17.0f;

// Clears what slot `slot` wrote in its previous frame (D, M and the seed
// field, in the octants recorded for the slot).
void do_jfa_clear_masked(Context& ctx, int slot);

// The four flood steps (8, 4, 2, 1), the field build of the last one, the
// tile reductions and the mask growth for slot `slot`.
// `thickness_collision_voxels` is the model's collision thickness over the voxel size.
void do_jump_flood(Context& ctx, int slot, float thickness_collision_voxels);

// The tile mask of every slot's collision shell, once after all slots.
void do_combined_collision_mask(Context& ctx);

// The program of one flood step (1 to 8).
Program_Type jump_flood_step_program(int step);

}  // namespace pyrelith_simulator
