#pragma once
// The value widget at the end of every parameter row: chosen by the
// parameter's declared type, it edits the node's field in place with the
// parameter's bounds, exponent and unit, draws disabled while a linked
// parameter pin drives the value, keeps the row's context menu reachable and
// records a timeline key when autokey is on.

#include "main/editor/node_details/parameters_options.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace graph {
struct Node;
}

namespace pyrelith::node_details {

// Continues the current row after the cycler and label cells. Returns the
// widget result bits (0 for a type without a widget).
// With `below_name` its cells start a line of their own under the name;
// without `buttons_follow` they leave no room for the row's buttons after
// them (they stay on the name's line).
qui::Widget_Result param_widget(qui::Context& ctx, Parameters_Options* options, graph::Node* node, int64_t param_idx,
                                qui::Widget_Flags flags, bool below_name = false, bool buttons_follow = true);
// The pairs of value cells the parameter's widget takes (one per component
// of a vector, two for everything else).
int value_pairs(const graph::Node& node, int64_t param_idx);
// How many values those pairs hold (one for a single value, a colour, a
// drop-down; one per component of a vector, one per choice of a row of
// choices).
int value_count(const graph::Node& node, int64_t param_idx);
// Whether the current layout holds a row's cycler, a label at its floor,
// `pairs` value cells holding `values` values at their least and
// `trailing` pixels of cells after them on one line; where it does not,
// the values go under the name.
bool values_beside_name(qui::Context& ctx, int pairs, int32_t trailing, int values = 0);

// The row's value cells, continuing the row: four pairs of a 4-pixel
// sub-label cell and a 126-pixel value cell (scaled). In a layout too narrow
// for the first `pairs` of them and `trailing` pixels of cells after them,
// the value cells narrow together down to a value's least
// (`qui::least_value_width`), and where even that does not fit beside the
// name (or with `below_name`) they start a line of their own under it.
// `values` is how many values the pairs hold (one value spans the first two
// pairs, so each of its cells keeps half a value's least); 0: one a pair,
// each after its sub-label (a vector's components), and those a line cannot
// hold at their least go on as many lines as they need, whole pairs to a
// line.
void value_cells_layout(qui::Context& ctx, int32_t trailing, int pairs, bool below_name = false, int values = 0);
// The label column of a row (`width` scaled pixels) in a layout so narrow
// that four pairs of value cells at their least and the trailing cell would
// not fit after it: narrowed (down to 96 scaled pixels, in a narrow panel
// two fifths of it, never below a name's least, `qui::least_name_width`) to
// make room, the same for every row so that labels stay aligned. Its width
// in pixels; call it at the row's start.
int32_t fitted_label_width(qui::Context& ctx, int32_t width, int32_t trailing);
// A cell of `width` scaled pixels continuing the row, narrowed the same way
// (down to a value's least); its width in pixels.
int32_t fitted_width(qui::Context& ctx, int32_t width, int32_t trailing);

// An enumeration parameter's display names, which depend only on the node
// type and the parameter: built once per parameter and kept, so that a row
// drawn every frame allocates nothing. `views` look into `strings`.
struct Enum_Names {
    std::vector<std::string> strings;
    std::vector<std::string_view> views;
};
const Enum_Names& parameter_enum_names(const graph::Node& node, int64_t param_idx);

// The two enumeration widgets: a dropdown "#value", and a row of buttons with
// the current value's in Widget_Selected. Both write the value back with
// graph::set_parameter_int.
qui::Widget_Result enum_dropdown(qui::Context& ctx, graph::Node* node, int64_t param_idx, qui::Widget_Flags flags);
qui::Widget_Result enum_selector(qui::Context& ctx, graph::Node* node, int64_t param_idx);

// The flags a parameter's bounds mode adds to its sliders: the bounds a value
// may go past.
qui::Widget_Flags bounds_mode_flags(int64_t bounds_mode);

// The image-dimension editor's label for a size: a built-in preset's name, a
// user preset's (the last matching one wins), else "Custom" (`custom` set).
struct Image_Dimension_Label {
    std::string_view label;
    bool custom = false;
};
Image_Dimension_Label image_dimension_label(double width, double height,
                                            const std::vector<pyrelith::Image_Dimension_Preset>* presets);

}  // namespace pyrelith::node_details
