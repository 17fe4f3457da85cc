#pragma once
// Custom Node Details rows of four signal and colour node types, asked for
// by tag items ("#..." entries) of their parameter lists: the ADSR
// envelope's preview graph, the Oscillator's drawn waveform, the MIDI node's
// warning and learn buttons, and the Color Selector's input gradient and
// output colour. Each procedure draws its row when it knows the tag and
// nothing otherwise.

#include "graph/color_nodes.hpp"
#include "graph/signal_nodes.hpp"
#include "main/editor/node_details/parameters_options.hpp"

#include <array>
#include <span>
#include <string_view>

namespace pyrelith::node_details {

void parameter_tag_node_adsr(qui::Context& ctx, graph::Node_Adsr& node, std::string_view tag);
void parameter_tag_node_oscillator(qui::Context& ctx, graph::Node_Oscillator& node, std::string_view tag);
void parameter_tag_node_midi(qui::Context& ctx, const Parameters_Options& options, graph::Node_Midi& node,
                             std::string_view tag);
void parameter_tag_node_color_selector(qui::Context& ctx, graph::Node_Color_Selector& node, std::string_view tag);

// Dispatches by the node's type to the procedures above; whether the node is
// one of their types and the tag one they know. Shaped as the options' tag
// procedure, so a tag handler can hand these types on to it.
bool parameter_tag_signal_nodes(qui::Context* ctx, Parameters_Options* options, graph::Node* node,
                                std::string_view tag);

// The preview of an envelope: 512 levels (0..1) over `duration` seconds,
// with a sustain held for half a second. Attack, decay and release are in
// seconds, sustain a level; slopes bend the three ramps.
inline constexpr size_t envelope_preview_samples = 512;
double envelope_preview_duration(const graph::Node_Adsr& node);
void envelope_preview(const graph::Node_Adsr& node, std::span<double, envelope_preview_samples> levels);

// The channel of a colour as a byte: trunc(c x 255) held to 0..255, not a
// number as 0.
uint8_t color_channel_byte(double c);

}  // namespace pyrelith::node_details
