#pragma once
// The advection, emitter and collider settings of one frame: the solver
// constants and emitter records of `Uniforms_Advect`, the collider records
// of `Uniforms_Colliders`, the force lists and the emitter, collider and
// mask shape lists of `Simulation_Context`, all in grid voxel units.

#include "graph/node.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"
#include "pyrelith_simulator/setup/setup_shapes.hpp"

#include <span>
#include <string>
#include <vector>

namespace nodes {
struct Node_Simulation;
struct Node_Emitter;
struct Node_Collider;
}  // namespace nodes

namespace pyrelith_simulator {

// The solver constants from the Simulation node (`uniforms_distance_ops`,
// forces and emitters aside).
Uniforms_Advect_Simulation advection_simulation_constants(const nodes::Node_Simulation& simulation,
                                                          const Simulation_Context& sim);
// One emitter's record, shapes and forces ranges aside.
Uniforms_Advect_Emitter emitter_record(const nodes::Node_Emitter& emitter);
// One collider's record, shapes range aside. `linked_to_simulation`: the
// collider is linked directly into the Simulation node.
Uniforms_Advect_Collider collider_record(const nodes::Node_Collider& collider, bool linked_to_simulation);

// Fills `advection_uniforms`, `advection_uniforms_limited`, the force lists
// and `uniforms_distance_ops` from the Simulation node and the emitters of
// `upstream` (the set-up's upstream node list, in order). Emitters beyond
// eight, ranges that overflow their buffers and forces beyond the buffer
// are dropped with a message in `errors`.
void do_setup_advection(Simulation_Context& sim, nodes::Node_Simulation& simulation,
                        std::span<graph::Node* const> upstream, Shape_Scan_Env& env,
                        std::vector<std::string>& errors);
// Fills `collision_uniforms` and `uniforms_distance_ops_colliders` from the
// colliders of `upstream` (at most eight).
void do_setup_colliders(Simulation_Context& sim, nodes::Node_Simulation& simulation,
                        std::span<graph::Node* const> upstream, Shape_Scan_Env& env,
                        std::vector<std::string>& errors);
// Fills `uniforms_distance_ops_masks` and the masking shape range from the
// Volume node, when there is one (null: both counts 0, the list untouched).
void do_setup_volume_mask(Simulation_Context& sim, nodes::Node_Simulation& simulation, graph::Node* volume,
                          Shape_Scan_Env& env, std::vector<std::string>& errors);

}  // namespace pyrelith_simulator
