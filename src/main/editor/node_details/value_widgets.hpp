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
qui::Widget_Result param_widget(qui::Context& ctx, Parameters_Options* options, graph::Node* node, int64_t param_idx,
                                qui::Widget_Flags flags);

// The row's value cells, continuing the row: four pairs of a 4-pixel
// sub-label cell and a 126-pixel value cell (scaled). In a layout too narrow
// for the first `pairs` of them and `trailing` pixels of cells after them,
// the value cells narrow together (down to a floor) so that the trailing
// cells still end inside the layout.
void value_cells_layout(qui::Context& ctx, int32_t trailing, int pairs);
// The label column of a row (`width` scaled pixels) in a layout so narrow
// that four pairs of value cells at their floor and the trailing cell would
// not fit after it: narrowed (down to a floor of its own) to make room, the
// same for every row so that labels stay aligned. Its width in pixels; call
// it at the row's start.
int32_t fitted_label_width(qui::Context& ctx, int32_t width, int32_t trailing);
// A cell of `width` scaled pixels continuing the row, narrowed the same way;
// its width in pixels.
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
