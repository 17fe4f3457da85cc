#pragma once
// Collision preparation, the first stage of every pressure projection: marks
// the 8x8x8 blocks that may touch a collider or a blocked side of the box,
// computes per voxel which of its eight corner nodes are free of colliders
// (Collision0), hands collider velocity to the voxels touching a collider, and
// applies the blocked box sides to the collider masks of all multigrid levels.

#include "pyrelith_simulator/gpu/context.hpp"

#include <cstdint>

namespace pyrelith_simulator {

// The 6-bit blocked-side mask: bit 0 floor (low z), 1 ceiling (high z),
// 2 minus x, 3 plus x, 4 minus y, 5 plus y.
uint32_t bbox_collision_mask(const Simulation_Context& sim);

// Runs the whole preparation on the GPU. Afterwards every texel of
// Collision0 .. Collision4 holds a corner mask (255 = touches no collider).
void do_prepare_collision(Context& ctx);

}  // namespace pyrelith_simulator
