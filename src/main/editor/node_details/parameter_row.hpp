#pragma once
// One parameter row of the Node Details panel: the override cycler, the
// label (rename, copy, paste, bounds), the value widget and the reset,
// favourite and bounds buttons.

#include "main/editor/node_details/parameters_options.hpp"
#include "qui/clipboard.hpp"
#include "qui/text_util.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace graph {
struct Node;
}

namespace pyrelith::node_details {

// A copied parameter value as it travels through the typed clipboard: 56
// bytes, little-endian: the declared type's id (u64), the source bounds
// ([2]f64) and the components normalised to them ([4]f64, unused ones 0).
struct Copied_Parameter {
    uint64_t type = 0;
    std::array<double, 2> bounds{};
    std::array<double, 4> value{};
};
inline constexpr size_t copied_parameter_size = 56;
inline constexpr uint64_t copied_parameter_clipboard_type =
    qui::clipboard_type_id("pyrelith.parameters.copied_parameter.v1");

std::array<uint8_t, copied_parameter_size> encode_copied_parameter(const Copied_Parameter& copied);
// Refuses a payload of any other length or with a number that is not finite.
// (Bounds that are no range are refused by the paste into a number.)
std::optional<Copied_Parameter> decode_copied_parameter(std::span<const uint8_t> bytes);

// Whether values can be copied, pasted and randomised: only parameters with
// a normalised form (not texts, bool arrays, four integers or flag sets).
bool parameter_copyable(const graph::Node& node, int64_t param_idx);
// The node's parameter as a payload; nothing for a parameter without a
// normalised form.
std::optional<Copied_Parameter> copy_parameter_value(const graph::Node& node, int64_t param_idx);
// Whether a payload of declared type `type` (its clipboard type id) fits
// the parameter: numbers of any vector size paste into numbers, colours into
// colours, anything else only into its own type.
bool copied_type_fits(const graph::Node& node, int64_t param_idx, uint64_t type);
// The widest bounds a paste may give the parameter: a side the bounds mode
// holds stays inside the declared bound, no side passes the declared
// limits, and an open side stays within a thousand spans of the declared
// range (a crafted payload cannot make a light a billion times brighter).
graph::Range paste_bounds_limits(const graph::Parameter_Info& info);
// Writes a payload into the parameter: for numbers, differing bounds become
// its bounds override, then each component from the normalised value.
// Returns false (and changes nothing) for a parameter without a normalised
// form, for a payload whose type does not fit, and for a number when the
// payload's lower bound is not below its upper or its bounds pass
// `paste_bounds_limits`.
bool paste_parameter_value(graph::Node& node, int64_t param_idx, const Copied_Parameter& copied);
// Reads the system clipboard and pastes it when it is a valid payload.
bool paste_from_clipboard(qui::Context& ctx, graph::Node& node, int64_t param_idx);
void copy_to_clipboard(qui::Context& ctx, const graph::Node& node, int64_t param_idx);

// The row; `highlights` are matched byte ranges of the label.
void param_row(qui::Context& ctx, Parameters_Options* options, graph::Node* node, int64_t param_idx,
               std::span<const qui::Search_Range> highlights, qui::Widget_Flags flags);
// The row's cycler and label cells (also used by the Randomized list). With
// `line_end` at 0 or more the label takes the line up to that many pixels
// before its end (a name above its values).
void param_row_cycler_and_label(qui::Context& ctx, Parameters_Options* options, graph::Node* node,
                                int64_t param_idx, std::span<const qui::Search_Range> highlights,
                                int32_t extra_label_width, qui::Widget_Flags flags, int32_t line_end = -1);
// Reset to default; with Ctrl+Shift over it, randomise; Shift also drops the
// bounds override.
qui::Widget_Result reset_to_default_button(qui::Context& ctx, graph::Node* node, int64_t param_idx);

// What a click on the reset button does, by the modifiers held.
void reset_click(graph::Node& node, int64_t param_idx, uint32_t modifiers);
// The random click (Ctrl+Shift): texts and parameters without a normalised
// form are left alone.
void random_click(graph::Node& node, int64_t param_idx);

}  // namespace pyrelith::node_details
