#pragma once
// Force nodes to `Force` storage-buffer records. Forces linked into the
// Simulation node's "Forces" input act on the whole volume (or on the GPU
// particles); those linked into an emitter's act only inside that emitter.
// A force's limiting shape ("Mask Shapes") is appended to the emitter shape
// list and the record keeps its range.

#include "graph/node.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"
#include "pyrelith_simulator/setup/setup_shapes.hpp"

#include <cstdint>
#include <vector>

namespace nodes {
struct Node_Simulation;
}

namespace pyrelith_simulator {

// Records the forces storage buffer holds.
inline constexpr int64_t max_forces = 32;

// Bits of the `modes` mask: one per Volume_Particle_Mode value.
inline constexpr uint8_t force_modes_volume = 0b011;     // Volume_And_Particles, Volume
inline constexpr uint8_t force_modes_particles = 0b101;  // Volume_And_Particles, Particles

// Appends the record of `node` when it is an active force whose mode bit is
// set in `modes`, and follows the "Forces" input of a Simulation or Emitter
// node. With `ops` and `max_depth` given, a force's mask shapes are appended
// to `ops` (in scene units) and the deepest stack is kept in `max_depth`.
// Positions stay in scene units; the caller converts them.
void scan_force_node_tree(const nodes::Node_Simulation& simulation, graph::Node* node, std::vector<Force>& forces,
                          std::vector<Distance_Op>* ops, int64_t* max_depth, uint8_t modes, Shape_Scan_Env& env);

// The record of one force node (without its shape range), or false when
// the node is not a force.
bool force_record(const nodes::Node_Simulation& simulation, const graph::Node& node, Force& out);

}  // namespace pyrelith_simulator
