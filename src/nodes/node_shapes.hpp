#pragma once
// The shape nodes: signed-distance volumes that emitters, colliders, the
// Volume Processing node and forces take through their shape inputs.
// Sources make a shape (Primitive, Noise); operators take shapes and give
// one (Blend combines two, Modifier changes one, Transform moves one or the
// union of several). The simulation set-up walks each chain into a stack of
// distance operations for the GPU.

#include "graph/node.hpp"
#include "graph/values.hpp"
#include "nodes/node_transform.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace nodes {

QSE_ENUM(Primitive_Emit_Type, uint8_t, Sphere, Box, Rounded_Box, Capsule, Torus, Cylinder, Rounded_Cylinder, Tube,
         Cone, Rounded_Cone, Ellipsoid, Hemisphere, Spiral)
QSE_ENUM(Blend_Type, uint8_t, Union, Smooth_Union, Subtraction, Smooth_Subtraction, Intersection,
         Smooth_Intersection, Add, Morph)
QSE_ENUM(Modifier_Type, uint8_t, Rounding, Golf_Ball, Invert, Shell)
QSE_ENUM(Shell_Alignment_Mode, uint8_t, Inward, Centered, Outward)
QSE_ENUM(Bitmap_Mask_Channels, uint8_t, Channel_None, Channel_R, Channel_G, Channel_B, Channel_A)
QSE_ENUM(Bitmap_Mask_Channels_Extended, uint8_t, Channel_None, Channel_R, Channel_G, Channel_B, Channel_A, Texture_U,
         Texture_V)

struct Node_Shape_Primitive : graph::Node {
    bool shape_active;
    Primitive_Emit_Type type;
    std::array<double, 3> position, rotation;
    bool parent_control;
    std::array<double, 3> position_offset, rotation_offset;
    std::array<bool, 3> position_inherit, rotation_inherit, scale_inherit;
    double previous_radius;  // `sphere_radius` at the last simulation set-up
    double sphere_radius;
    bool sphere_trace;
    std::array<double, 3> box_size, rounded_box_size;
    double rounded_box_bevel, capsule_radius, capsule_length, torus_inner_radius, torus_outer_radius,
        cylinder_radius, cylinder_height, rounded_cylinder_radius, rounded_cylinder_height, rounded_cylinder_bevel,
        tube_radius, tube_height;
    bool tube_cap_one, tube_cap_two;
    double tube_thickness, cone_radius_one, cone_radius_two, cone_height, rounded_cone_radius_one,
        rounded_cone_radius_two, rounded_cone_height;
    std::array<double, 3> ellipsoid_radius;
    double hemisphere_radius, spiral_radius, spiral_revolutions, spiral_height, spiral_pinching;

    // Run-time state, not saved. The simulation set-up shifts
    // previous -> penultimate and transform -> previous after each set-up.
    Node_Transform transform, previous_transform, penultimate_transform;
    graph::Input_Pin* control_pin;
};
GRAPH_REFLECT(Node_Shape_Primitive, shape_active, type, position, rotation, parent_control, position_offset,
              rotation_offset, position_inherit, rotation_inherit, scale_inherit, sphere_radius,
              sphere_trace, box_size, rounded_box_size, rounded_box_bevel, capsule_radius, capsule_length,
              torus_inner_radius, torus_outer_radius, cylinder_radius, cylinder_height, rounded_cylinder_radius,
              rounded_cylinder_height, rounded_cylinder_bevel, tube_radius, tube_height, tube_cap_one, tube_cap_two,
              tube_thickness, cone_radius_one, cone_radius_two, cone_height, rounded_cone_radius_one,
              rounded_cone_radius_two, rounded_cone_height, ellipsoid_radius, hemisphere_radius, spiral_radius,
              spiral_revolutions, spiral_height, spiral_pinching)

struct Node_Shape_Noise : graph::Node {
    bool shape_active;
    double scale;
    graph::Integer seed, octaves;
    double lacunarity, gain, amplitude, bias, animation_speed;
};
GRAPH_REFLECT(Node_Shape_Noise, shape_active, scale, seed, octaves, lacunarity, gain, amplitude, bias,
              animation_speed)

struct Node_Shape_Blend : graph::Node {
    bool shape_active;
    Blend_Type type;
    double range, smoothness, amplitude, bias, weight;
};
GRAPH_REFLECT(Node_Shape_Blend, shape_active, type, range, smoothness, amplitude, bias, weight)

struct Node_Shape_Modifier : graph::Node {
    bool shape_active;
    Modifier_Type type;
    double thickness, offset, frequency, amplitude, shell_thickness;
    Shell_Alignment_Mode shell_alignment;
};
GRAPH_REFLECT(Node_Shape_Modifier, shape_active, type, thickness, offset, frequency, amplitude, shell_thickness,
              shell_alignment)

struct Node_Shape_Transform : graph::Node {
    bool shape_active;
    std::array<double, 3> position, rotation;
    bool parent_control;
    std::array<double, 3> position_offset, rotation_offset;
    std::array<bool, 3> position_inherit, rotation_inherit, scale_inherit;

    // Run-time state, not saved.
    Node_Transform transform, previous_transform;
    graph::Input_Pin* control_pin;
};
GRAPH_REFLECT(Node_Shape_Transform, shape_active, position, rotation, parent_control, position_offset,
              rotation_offset, position_inherit, rotation_inherit, scale_inherit)

// The bitmap-mask settings of an image shape. Not a node type of its own:
// no record, never registered, never in a graph or a project file.
struct Node_Shape_Bitmap : graph::Node {
    bool shape_active;
    bool use_texture_mask;
    Bitmap_Mask_Channels mapping_cutout_channel;
    Bitmap_Mask_Channels_Extended mapping_active_channel;
    Bitmap_Mask_Channels mapping_fuel_channel, mapping_smoke_channel, mapping_temperature_channel,
        mapping_force_channel;
    double mapping_active_position, mapping_active_range;
};

void shape_primitive_update(Node_Shape_Primitive& node);
void shape_primitive_update_from_time(Node_Shape_Primitive& node, double t);
void shape_primitive_get_parameters(Node_Shape_Primitive& node, std::string_view tab, graph::Text_List& result);
// Lists every parameter of whatever node it is given, then the preview.
void shape_noise_get_parameters(graph::Node* node, std::string_view tab, graph::Text_List& result);
void shape_blend_get_parameters(Node_Shape_Blend& node, std::string_view tab, graph::Text_List& result);
void shape_modifier_get_parameters(Node_Shape_Modifier& node, std::string_view tab, graph::Text_List& result);
void shape_transform_update(Node_Shape_Transform& node);
void shape_transform_get_parameters(Node_Shape_Transform& node, std::string_view tab, graph::Text_List& result);

graph::Node_Info node_shape_primitive_info();
graph::Node_Info node_shape_noise_info();
graph::Node_Info node_shape_blend_info();
graph::Node_Info node_shape_modifier_info();
graph::Node_Info node_shape_transform_info();

}  // namespace nodes
