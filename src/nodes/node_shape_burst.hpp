/*
 * Holds the settings and running state of a burst of shapes, and declares the functions that
 * present it to the graph. Settings are reflected and so reachable by name; the trigger history,
 * the transform and the control pin are not. Some settings matter only beside others: the shape
 * type decides whether thickness, width and rotation are offered, and two switches choose between
 * relative and absolute sizes.
 */
#pragma once
// Shape: Burst: elementary shapes (spheres, cylinders, rings, hollow spheres,
// spikes) scattered over a box or an ellipsoid and set off by a trigger, each
// expanding along the node's "Sphere scale" curve.

#include "graph/node.hpp"
#include "graph/values.hpp"
#include "nodes/transform_control.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace nodes {

// The size distribution and trigger order lists run in the same order, except that the trigger
// order adds Simultaneous at its end.
QSE_ENUM(Burst_Shape_Type, uint8_t, Sphere, Cylinder, Ring, Hollow_Sphere, Spike)
QSE_ENUM(Burst_Emission_Type, uint8_t, Single_Burst, Repeated_Bursts)
QSE_ENUM(Burst_Distribution_Shape, uint8_t, Box_Random, Box_Evenly_distributed_on_X, Box_Evenly_distributed_on_Y,
         Box_Evenly_distributed_on_Z, Ellipsoid_Random, Ellipsoid_Evenly_Distributed)
QSE_ENUM(Burst_Size_Distribution_Type, uint8_t, Evenly_distributed, Random, Center_To_Outside, Outside_To_Center,
         X_Axis_Upward, X_Axis_Downward, Y_Axis_Upward, Y_Axis_Downward, Z_Axis_Upward, Z_Axis_Downward)
QSE_ENUM(Burst_Trigger_Order, uint8_t, Evenly_distributed, Random, Center_To_Outside, Outside_To_Center,
         X_Axis_Upward, X_Axis_Downward, Y_Axis_Upward, Y_Axis_Downward, Z_Axis_Upward, Z_Axis_Downward,
         Simultaneous)

struct Node_Shape_Burst : graph::Node {
    bool shape_active;
    std::array<double, 3> position, rotation;
    bool parent_control;
    std::array<double, 3> position_offset, rotation_offset;
    std::array<bool, 3> position_inherit, rotation_inherit, scale_inherit;
    graph::Integer element_count, seed;
    Burst_Shape_Type burst_shape_type;
    bool shape_relative_thickness_on;
    // The relative value is a percentage and the absolute one is in metres, so they cannot stand
    // in for each other.
    double shape_relative_thickness, shape_thickness;
    bool shape_relative_width_on;
    double shape_relative_width, shape_width;
    std::array<double, 3> shape_rotation, rotation_randomness;
    Burst_Emission_Type burst_emission_type;
    Burst_Distribution_Shape distribution_shape;
    double extend_x_axis, extend_y_axis, extend_z_axis;
    graph::Min_Max_Float sphere_initial_radius;
    Burst_Size_Distribution_Type radius_distribution;
    // A burst starts on the change from off to on, so the last value has to be remembered: false
    // then true starts one, true then true does not.
    bool trigger;
    Burst_Trigger_Order trigger_order;
    // Kept by the burst's set-up between frames; never saved.
    bool previous_trigger = false;
    double previous_time = 0, last_trigger_time = 0;
    double complete_burst_duration, complete_burst_interval;
    graph::Min_Max_Float sphere_expansion_duration, sphere_expansion_range;
    double velocity_injection;
    // Refreshed by `update_transform` on each node update, so it is left out of the reflected
    // list.
    Node_Transform transform;
    // Null until a pin is assigned, so test it before use.
    graph::Input_Pin* control_pin = nullptr;
};
// Keep this list in step with the struct: a setting missing here cannot be matched to its
// parameter row by name.
GRAPH_REFLECT(Node_Shape_Burst, shape_active, position, rotation, parent_control, position_offset, rotation_offset,
              position_inherit, rotation_inherit, scale_inherit, element_count, seed, burst_shape_type,
              shape_relative_thickness_on, shape_relative_thickness, shape_thickness, shape_relative_width_on,
              shape_relative_width, shape_width, shape_rotation, rotation_randomness, burst_emission_type,
              distribution_shape, extend_x_axis, extend_y_axis, extend_z_axis, sphere_initial_radius,
              radius_distribution, trigger, trigger_order, complete_burst_duration, complete_burst_interval,
              sphere_expansion_duration, sphere_expansion_range, velocity_injection)

void shape_burst_get_parameters(Node_Shape_Burst& node, std::string_view tab, graph::Text_List& result);

graph::Node_Info node_shape_burst_info();

}  // namespace nodes
