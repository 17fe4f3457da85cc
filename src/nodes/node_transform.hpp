#pragma once
// Placement of the movable scene nodes (shapes, emitters, colliders, forces):
// the effective `transform` derived from the node's own position and
// rotation on every update, the "Import control" pin that follows the
// node's `parent_control` switch, the rows of the "Transform" tab, and the
// one-step-ahead extrapolation of `previous_transform` for animated nodes.
//
// A movable node struct carries the fields `position`, `rotation` (absent on
// a node that only moves), `parent_control`, `position_offset`,
// `rotation_offset`, the three inherit switches, `transform` and
// `control_pin`; the templates below work on any such struct.

#include "graph/node.hpp"

#include <array>

namespace nodes {

// A node's effective placement: position in metres, Euler angles (x, y, z)
// in degrees meaning R = Rz(z) * Ry(y) * Rx(x). Derived, never saved.
struct Node_Transform {
    std::array<double, 3> position{};
    std::array<double, 3> rotation{};
    friend bool operator==(const Node_Transform&, const Node_Transform&) = default;
};

// Adds the "Import control" input pin when `parent_control` is set and the
// node has none, removes it with its links when the switch is clear.
void sync_control_pin(graph::Node& node, bool parent_control, graph::Input_Pin*& control_pin);

// The rows of the placement part of a "Transform" tab: the switch, then
// either the effective placement as text with the inherit switches and the
// offsets (controlled), or the node's own position and rotation.
void append_transform_items(bool parent_control, const Node_Transform& transform, bool with_rotation,
                            graph::Text_List& result);

template <class T>
concept Movable_Node = requires(T& n) {
    n.position;
    n.parent_control;
    n.transform;
    n.control_pin;
};

template <class T>
constexpr bool has_rotation = requires(T& n) { n.rotation; };

// The update of a movable node: `transform` from its own position and
// rotation, and the control pin kept in step with `parent_control`.
template <Movable_Node T>
void update_transform(T& node) {
    node.transform.position = node.position;
    if constexpr (has_rotation<T>) node.transform.rotation = node.rotation;
    sync_control_pin(node, node.parent_control, node.control_pin);
}

template <Movable_Node T>
void append_transform_params(const T& node, graph::Text_List& result) {
    append_transform_items(node.parent_control, node.transform, has_rotation<T>, result);
}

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
