#pragma once
// The records of the eleven signal and colour node types, their registration
// and the node types that parameter pins accept.

#include "graph/color_nodes.hpp"
#include "graph/registry.hpp"
#include "graph/signal_nodes.hpp"

#include <vector>

namespace graph {

// One record per type, each built by its builder.
struct Signal_Node_Records {
    Node_Info constant = node_constant_info();
    Node_Info combine = node_combine_info();
    Node_Info math = node_math_info();
    Node_Info oscillator = node_oscillator_info();
    Node_Info cycle = node_cycle_info();
    Node_Info adsr = node_adsr_info();
    Node_Info time_shift = node_time_shift_info();
    Node_Info midi = node_midi_info();
    Node_Info color = node_color_info();
    Node_Info color_gradient = node_color_gradient_info();
    Node_Info color_selector = node_color_selector_info();
};

// The application's records: built on the first call (the one-time start-up
// initialisation), the same ones afterwards. They point to the registry they
// were last registered in, so a run registers them in one registry only.
Signal_Node_Records& signal_node_records();

// Registers the eleven types in the order the application registers them
// among all node types: Node_Color_Gradient, Node_Color_Selector,
// Node_Oscillator, Node_Adsr, Node_Midi, Node_Cycle, Node_Constant,
// Node_Combine, Node_Math, Node_Time_Shift, Node_Color. The records must
// outlive the registry.
void register_signal_node_types(Registry& registry, Signal_Node_Records& records = signal_node_records());

// The node types whose outputs may drive a numeric, boolean or enumeration
// parameter pin (the eight modulators); a colour pin (the modulators, Color:
// Constant and Color Selector); a colour-gradient pin (the modulators, Color:
// Constant and Color: Gradient). In the registry's order.
std::vector<Type_Id> compatible_types_modulator();
std::vector<Type_Id> compatible_types_color();
std::vector<Type_Id> compatible_types_color_gradient();

}  // namespace graph
