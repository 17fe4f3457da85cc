#pragma once
// The table of the built-in node types, in registration order, and the node
// types that parameter pins accept.
//
// A built-in type is one line of `builtin_node_types()` (node_types.cpp):
//
//     graph::node_type<Node_Simulation>(node_simulation_info),
//
// placed where the type belongs in the order; the registry copies the record
// its builder returns, completes and checks it.

#include "graph/registry.hpp"

#include <span>
#include <vector>

namespace nodes {

// Every built-in node type, in registration order.
std::span<const graph::Node_Type> builtin_node_types();

// The node types whose outputs may drive a numeric, boolean or enumeration
// parameter pin (the eight modulators); a colour pin (the modulators, Color:
// Constant and Color Selector); a colour-gradient pin (the modulators, Color:
// Constant and Color: Gradient).
std::vector<graph::Type_Id> compatible_types_modulator();
std::vector<graph::Type_Id> compatible_types_color();
std::vector<graph::Type_Id> compatible_types_color_gradient();

// The type lists of the scene pins, entries in a fixed order: the four
// lights; the six forces; what a shape input accepts; what a shape output
// reaches; what the Import's geometry and mask outputs reach; what the
// Import's transform, bone and mesh outputs reach; what its camera outputs
// reach.
std::vector<graph::Type_Id> compatible_types_lights();
std::vector<graph::Type_Id> compatible_types_forces();
std::vector<graph::Type_Id> compatible_types_shapes_input();
std::vector<graph::Type_Id> compatible_types_shapes_output();
std::vector<graph::Type_Id> compatible_types_models_output();
std::vector<graph::Type_Id> compatible_types_import_transforms_output();
std::vector<graph::Type_Id> compatible_types_animation_camera_output();

// Registers every built-in type in table order and sets the registry's
// three lists of types that parameter pins accept. Types already registered
// stay as they are.
void add_builtin_node_types(graph::Registry& registry);

// The link rules of the scene types, asked after the graph core's own checks,
// refusing with "Output pin is not compatible with node":
// - from an Import node (except into an Export: VDB): when the output is the
//   Import's "Transform" or the input node can be import-controlled, the
//   geometry and mask outputs may not reach an "Import control" input and
//   every other Import output may reach only such an input;
// - a Simulation's "Volume" and "Particles" outputs reach only the Scene
//   input of the same label.
graph::Link_Check check_pin_compatibility(const graph::Output_Pin& output, const graph::Input_Pin& input);

// The parameters whose names contain "previous" and may still be stored:
// "previous_mode" of Node_Simulation and of Node_Shading.
std::span<const graph::Parameter_Name_Allowance> parameter_name_allowances();

// The registry of a run, in this order: the default procedures, the scene
// link rule and the pin type lists, every built-in type in table order, then
// the check of parameter names against `parameter_name_allowances()`.
void registry_init(graph::Registry& registry);

}  // namespace nodes
