#pragma once
// Read-only questions about the scene graph that the simulation set-up, the
// exporters and the graph-error list ask: the frames an export node covers,
// whether a Simulation node has particle emitters, and how many intermediate
// shape results the GPU must hold at once to evaluate the shapes feeding a
// node. All are computed fresh on every call.

#include "graph/node.hpp"

#include <cstdint>
#include <utility>

namespace nodes {

// The deepest shape stack the simulator's distance-field programs hold.
inline constexpr int64_t max_shape_stack_depth = 21;

// (first, last) frame of an export of `num` frames every `stride` frames
// from `first`, each rounded to the nearest whole frame, halves away from
// zero.
std::pair<double, double> export_frame_range(double first, double num, double stride);
// The frame range of an export node; (0, 0) for a node that exports nothing.
std::pair<double, double> export_any_get_frame_range(const graph::Node& node);

// Whether the first "Emitters" input of the Simulation node has a link that
// resolves to a particles emitter (enabled or not).
bool node_simulation_has_particle_emitters(const graph::Node& simulation);

// Whether the shape stack depth is defined for the node's type.
bool shape_stack_depth_supported(const graph::Node& node);
// Whether the node turns its shapes into something the simulation uses (an
// emitter, a collider, the volume mask), rather than into another shape.
bool is_shape_consumer(const graph::Node& node);

// The number of intermediate shape results held at once to evaluate the
// shape tree feeding the node: 0 for a missing, disabled or switched-off
// node or a switched-off shape; a source counts 1; a blend of A and B needs
// max(depth A, depth B + 1); several shapes on one input combine the same
// way, deepest first. A type without a defined depth stops the program.
int64_t get_shape_node_stack_depth(const graph::Node* node);

}  // namespace nodes
