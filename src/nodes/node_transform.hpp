#pragma once
// Placement of the movable scene nodes over time: the one-step-ahead
// extrapolation of `previous_transform` for animated nodes. The effective
// `transform`, the "Import control" pin and the "Transform" tab rows are
// transform_control.hpp's.

#include "graph/node.hpp"
#include "nodes/transform_control.hpp"

#include <array>

namespace nodes {

// The time steps per second of the Simulation node that the node feeds
// (searched downstream, skipping disabled and switched-off nodes), or 0 when
// it feeds none or that node's time step is not a positive number.
double downstream_timestep(graph::Node& node);

// Extrapolates `previous_transform` one simulation step back from the
// animation of `position` and `rotation`: each animated one gets
// 2 * value(t) - value(t + 1 / timestep), then both are evaluated at t again
// and `update` runs, so the fields and `transform` hold their values at t.
// Nothing changes when neither is animated (no automation, no parameter pin)
// or the node feeds no Simulation node with a positive time step: a zero
// step would evaluate the animation at an infinite time.
void extrapolate_previous_transform(graph::Node& node, double t, const Node_Transform& transform,
                                    Node_Transform& previous_transform, void (*update)(graph::Node&));

}  // namespace nodes
