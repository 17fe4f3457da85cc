#pragma once
// Automation: one key curve per component of a parameter (four lanes),
// holding normalized values at positions in seconds. Commits record the
// current value as keys; the graph update applies every enabled automation
// at the play position. Also the curve-valued parameters of a node
// (`Curve_Data`): named curves over 0..1 that node types add in their `init`,
// with their presets.
//
// Main thread only. Applying automation allocates nothing.

#include "graph/node.hpp"

#include <string_view>
#include <vector>

namespace graph {

// Two keys closer than this (1/120 s) count as one when committing.
inline constexpr double commit_key_tolerance = 0.008333333333333333;

// Stores an empty automation (four empty, hidden lanes, loop mode None, not
// disabled), replacing any the parameter had.
void add_parameter_automation(Node& node, int64_t index);

// Records the parameter's current value at time t in the component's lane
// (component -1: every component; returns the last key). Bounds overrides
// are widened first so that the value normalizes into 0..1. A key within
// 1/120 s of t is overwritten (the last such one); otherwise a key is added,
// stepped (Constant) for booleans and enumerations, and the lane's first key
// makes it visible. The parameter must have automation; a parameter without
// a normalized form records nothing (null).
curve::Key* commit_current_parameter_value_to_automation(Node& node, int64_t index, int component, double t);
// Commits every component when the parameter has automation that is not
// disabled; otherwise does nothing. Editors call it after every change.
void check_and_commit_current_parameter_value_to_automation(Node& node, int64_t index, double t);

// Writes every enabled automation of every node at time t: each lane with
// keys gives its component the curve's value (with the lane's loop mode),
// clamped to 0..1. Components with empty lanes keep their value.
void update_all_node_parameters_from_automation(Graph_Context& context, double t);
// The same for one automation of one node, whether or not it is disabled.
void apply_parameter_automation(Node& node, int64_t index, const Automation& automation, double t);

// Deletes the parameter's automation with its keys (it must have one).
void remove_parameter_automation(Node& node, int64_t index);
void remove_all_automation(Node& node);

// Recomputes automatic tangents in every lane of the graph (after editing
// moved keys).
void auto_clamp_all_required_keys(Graph_Context& context);

// The lane's `visible` flag; false without automation.
bool is_component_visible(const Node& node, int64_t index, int component);

// Appends the keys of lanes 0 to 3 of the parameter's automation (index -1:
// of every automated parameter of the node). Nothing without automation.
void get_all_keys(const Node& node, int64_t index, std::vector<curve::Key*>& keys);

// Appends a curve-valued parameter without keys; node types call it from
// `init`, and node creation then applies the default preset.
void add_curve(Node& node, std::string_view name, std::string_view label, Curve_Preset preset);
// Replaces the curve's keys by the preset's (All_on: 1 everywhere; All_off:
// 0; the ramps straight lines through 0 and 1).
void modify_curve_preset(Node& node, size_t curve_index, Curve_Preset preset);

}  // namespace graph
