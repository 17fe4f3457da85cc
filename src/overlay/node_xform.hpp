#pragma once
// One way to read and write the place, orientation and size of every node
// type that has a place in the scene, whatever fields it keeps them in (a
// `Node_Transform`, an Import's current transform, a camera's exposed
// values, a light's source and target points), and where nodes that feed
// other nodes sit downstream of them.
//
// Rotations of nodes are Euler angles in degrees (x, y, z) standing for
// Rz(z) Ry(y) Rx(x), as the quaternion Qz x Qy x Qx; they come back from a
// rotation by the ZYX decomposition (|y| at most 90 degrees). A camera's
// triple is (pitch, roll, yaw).
//
// A node whose transform an Import node drives keeps an offset in that
// parent frame (M . offset + T is its place): the setters then write the
// offset, converted through the inverse frame in single precision like the
// transform control itself; a singular frame leaves the offset as it is.
//
// Placements compose one way everywhere, the way the simulator nests shapes
// in their owners: a child c placed in a parent p sits at
// p.position + rotate(p.rotation, c.position), turned by p.rotation x
// c.rotation.

#include "overlay/overlay_context.hpp"

#include <optional>
#include <vector>

namespace graph {
struct Node;
struct Graph_Context;
struct Type_Info;
}  // namespace graph

namespace overlay {

// Quaternion (x, y, z, w) of Euler angles in degrees.
Quatd quat_from_euler_degrees(const Vec3d& degrees);
// Qz(yaw) x Qy(pitch) x Qx(roll), radians.
Quatd quaternion_from_roll_pitch_yaw(double roll, double pitch, double yaw);
// The Euler angles in degrees of a unit quaternion (ZYX decomposition).
Vec3d euler_degrees_from_quat(const Quatd& q);

// The node the viewport's gizmos act on: the active node (by id), unless
// the one enabled Simulation node shows a persistent vector-field gizmo and
// the active node is not a force showing its own.
graph::Node* get_active_manipulator_node(const graph::Graph_Context& graph, uint64_t active_node_id);

// Whether nodes of the type have the generic gizmo of `gizmo_mode` (move,
// rotate or scale; anything else: false).
bool node_has_manipulator(const graph::Type_Info* type, int64_t gizmo_mode);

// `target` matters only for the spot and directional lights.
std::optional<Vec3d> get_node_position(const graph::Node* node, bool target);
void set_node_position(graph::Node* node, bool target, const Vec3d& position);
std::optional<Vec3d> get_node_rotation(const graph::Node* node);
void set_node_rotation(graph::Node* node, const Vec3d& degrees);
Vec3d get_node_scale(const graph::Node* node);

// A node's own frame: its position (the origin when it has none) and the
// quaternion of its rotation (none turns nothing).
struct Node_Frame {
    Vec3d position{};
    Quatd rotation{0, 0, 0, 1};
};
Node_Frame node_frame(const graph::Node* node);

// The walk's classes of node types.
enum class Placement_Class { Anchor, Pass_Through, Other };
Placement_Class placement_class(const graph::Node* node);

// The world frames in which `node` acts: one entry per path from its first
// output to an anchor (its frame) or to a node of no placement (the world
// frame), depth first in link order. `only_node` keeps the frames of that
// anchor alone; `particles_only` follows only Emitter: Particles nodes
// beyond the first level. A path that comes back to a node on itself ends
// there, and the walk stops at `max_placement_depth` links and
// `max_placements` frames.
inline constexpr int max_placement_depth = 64;
inline constexpr size_t max_placements = 1024;
void get_downstream_transforms(graph::Node* node, Placements& out, const graph::Node* only_node,
                               bool particles_only);

}  // namespace overlay
