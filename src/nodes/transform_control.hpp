#pragma once
// Placement of a movable node, and the control of that placement by an
// Import node.
//
// Thirteen node types (the six forces, Shape: Primitive, Burst, Particles and
// Transform, Collider, Emitter: Volume and Emitter: Particles) can follow an
// Import node: ticking `parent_control` grows an "Import control" input, and
// a link from the Import's "Transform" output, or from one of its bone or
// mesh pins, drives the node's `transform`. Every such type has the same
// fields (Force: Point has no `rotation` and no `rotation_offset`):
//
//     std::array<double, 3> position, rotation;
//     bool parent_control;
//     std::array<double, 3> position_offset, rotation_offset;
//     std::array<bool, 3> position_inherit, rotation_inherit, scale_inherit;
//     Node_Transform transform;
//     graph::Input_Pin* control_pin = nullptr;
//
// and its `update` calls `update_transform(node)`; its "Transform" tab lists
// `append_transform_params(node, result)`.

#include "graph/node.hpp"
#include "nodes/xform.hpp"

#include <array>
#include <optional>

namespace nodes {

struct Node_Import;
struct Node_Import_Transform;

// The effective placement of a movable node: metres and Euler degrees.
struct Node_Transform {
    std::array<double, 3> position{};
    std::array<double, 3> rotation{};
    friend bool operator==(const Node_Transform&, const Node_Transform&) = default;
};

struct Trs {
    Vec3f translation{};
    Quatf rotation{0, 0, 0, 1};
    Vec3f scale{1, 1, 1};
};

// The placement an Import node gives its model: scale, then rotation about
// the pivot, then translation.
Trs node_import_xform_to_trs(const Node_Import_Transform& xform);

// The Import node linked to the pin, through pass-through pins.
Node_Import* import_node_from_pin(const graph::Input_Pin* pin);
// The model-space matrix of the mesh or bone that the Import output linked to
// the pin stands for, at the model's current animation time.
std::optional<Mat4f> import_xform_from_pin(const graph::Input_Pin* pin);

struct Control_Transform {
    Mat3f basis{};  // rotation times scale
    Vec3f translation{};
    bool ok = false;
};

// What every transform-control procedure needs of a node, whatever its type.
struct Transform_Fields {
    graph::Node& node;
    const std::array<double, 3>& position;
    const std::array<double, 3>* rotation;  // none on Force: Point
    bool parent_control;
    const std::array<double, 3>& position_offset;
    const std::array<double, 3>* rotation_offset;  // none on Force: Point
    const std::array<bool, 3>& position_inherit;
    const std::array<bool, 3>& rotation_inherit;
    const std::array<bool, 3>& scale_inherit;
    Node_Transform& transform;
    graph::Input_Pin*& control_pin;
};

template <class T>
Transform_Fields transform_fields(T& node) {
    const std::array<double, 3>* rotation = nullptr;
    const std::array<double, 3>* rotation_offset = nullptr;
    if constexpr (requires { node.rotation_offset; }) {
        rotation = &node.rotation;
        rotation_offset = &node.rotation_offset;
    }
    return {node,
            node.position,
            rotation,
            node.parent_control,
            node.position_offset,
            rotation_offset,
            node.position_inherit,
            node.rotation_inherit,
            node.scale_inherit,
            node.transform,
            node.control_pin};
}

// The controlling placement with the inherit switches applied; not ok when
// no Import node is linked to the control pin.
Control_Transform node_control_transform(const Transform_Fields& fields);
// Keeps the "Import control" pin in step with `parent_control` and derives
// `transform`.
void update_transform(const Transform_Fields& fields);
// The transform part of a "Transform" tab.
void append_transform_params(const Transform_Fields& fields, graph::Text_List& result);

template <class T>
Control_Transform node_control_transform(T& node) {
    return node_control_transform(transform_fields(node));
}
template <class T>
void update_transform(T& node) {
    update_transform(transform_fields(node));
}
template <class T>
void append_transform_params(T& node, graph::Text_List& result) {
    append_transform_params(transform_fields(node), result);
}

}  // namespace nodes
