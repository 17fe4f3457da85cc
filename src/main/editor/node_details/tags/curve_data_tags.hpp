#pragma once
// Two tags any node type may list, drawn by the parameter panel's generic
// tag layer: "#curve_data<i>", the editor of the node's i-th curve-valued
// parameter with its flip and preset buttons, and "#modulator_output", a
// modulator's signal over the next three seconds with the modulation range
// of every parameter component it drives.

#include "curve/curve.hpp"
#include "main/editor/node_details/parameters_options.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace pyrelith::node_details {

// When `tag` is "#curve_data" followed by the decimal index of one of the
// node's curves, draws that curve's editor and buttons; otherwise nothing.
void curve_data_tag(qui::Context& ctx, Parameters_Options* options, graph::Node* node, std::string_view tag);

// Mirrors the curve left to right: every position p becomes 1 - p, each
// key's two handles change sides (their time offsets change sign). The list
// is reversed so that it stays in position order, and automatic handles are
// recomputed for their new neighbours.
void flip_curve_horizontal(curve::Key_List& keys);
// Mirrors the curve top to bottom: values v become 1 - v, handle value
// offsets change sign.
void flip_curve_vertical(curve::Key_List& keys);

// The modulator output panel of a modulator node; nothing for a node whose
// type has no modulator output.
void modulator_output_tag(qui::Context& ctx, Parameters_Options* options, graph::Node* node);

inline constexpr size_t modulator_output_sample_count = 48;
inline constexpr double modulator_output_seconds = 3;
using Modulator_Samples = std::array<std::array<double, modulator_output_sample_count>, 3>;

// The three components of the modulator's output at play_position +
// k / 48 x 3 s, k = 0 .. 47 (all zero for a node that is no modulator).
void modulator_output_samples(graph::Node& node, double play_position, Modulator_Samples& out);

// How many components the modulator's signal drives: the largest component
// count over the pins its first output is linked to (a linked pin that is no
// parameter pin counts 3); 0 without links.
int modulator_linked_component_count(const graph::Node& node);

// The (node, parameter) pairs the modulator drives, ordered by the target
// node's graph-editor y, then its id, then the parameter index.
std::vector<std::pair<graph::Node*, int64_t>> sorted_modulated_parameters(graph::Node& node);

}  // namespace pyrelith::node_details
