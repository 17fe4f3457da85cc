#pragma once
// The Render node's two Node Details editors: the render-pass mapping (one
// row per output image, its source pass and destination channels joined by
// links dragged from pin to pin) and the flipbook grid (a picture of the
// sheet of columns x rows cells; a click on a cell sets the frame count).

#include "nodes/node_render.hpp"
#include "qui/context.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pyrelith::node_details {

struct Parameters_Options;

// One link line of the mapping editor, collected in one frame and drawn at
// the start of the next (so it lies under that frame's widgets).
struct Render_Link_Line {
    std::array<int32_t, 2> from{}, to{};
    qui_renderer::Color color{};
};

// The mapping editor's per-node state ("#export_image_state_object").
struct Mapping_State {
    // The channel whose pin is being dragged. Checked against the node's rows
    // every frame before use: a row removed during the drag (an undo, the
    // remove button) ends the drag instead of leaving a dangling pointer.
    nodes::Node_Render_Channel* dragged = nullptr;
    bool dragged_destination = false;
    std::vector<Render_Link_Line> lines;  // emptied, never freed, every frame
    std::array<int32_t, 2> origin{};
    // Per-draw scratch kept here so that a frame reuses their storage: each
    // drawn channel's cell, and the (source cell, destination cell) pairs
    // already given a line.
    std::unordered_map<const nodes::Node_Render_Channel*, qui::Rect> rects;
    std::vector<std::pair<qui::Rect, qui::Rect>> drawn;
};

// The whole mapping editor in the parameter panel's current row.
void ui_parameters_export_image_capture_types(qui::Context& ctx, nodes::Node_Render& node,
                                              Parameters_Options* options);

// The body of the "#add_capture_menu" dropdown, valid right after the button
// that toggles it; the chosen type, if any.
std::optional<nodes::Capture_Type> capture_type_dropdown_menu(qui::Context& ctx);

// One channel cell: name, letter and pin; `name` empty shows the default.
qui::Widget_Result channel(qui::Context& ctx, int64_t index, std::string_view name, bool destination);

// Appends one line from the middle of `from`'s right edge to the middle of
// `to`'s left edge; colour 0 is the style's Text_Dim.
void add_link(qui::Context& ctx, std::vector<Render_Link_Line>& lines, qui::Rect from, qui::Rect to,
              qui_renderer::Color color);

// A row's source type change: a destination still named after the old type
// takes the new type's label; source channels past the new type's outputs
// lose their links.
void node_render_set_source_capture_type(nodes::Node_Render_Row& row, nodes::Capture_Type type);
// The destination's channel count (held to 1..4); channels past it lose
// their links.
void node_render_set_channel_count(nodes::Node_Render_Row& row, int64_t count);
// Moves row `from` to the drop slot `slot` (counted in the list before the
// removal, 0 to the row count).
void node_render_move_row(nodes::Node_Render& node, int64_t from, int64_t slot);

// Whether `channel` is one of the node's rows' channels on the given side.
bool node_render_owns_channel(const nodes::Node_Render& node, const nodes::Node_Render_Channel* channel,
                              bool destination);

// Cells the flipbook grid draws at most along each axis; a larger sheet is
// drawn as this many cells (a count typed into the fields must not make one
// frame draw billions of rectangles).
inline constexpr int64_t flipbook_max_drawn_cells = 64;

// The flipbook grid and its column and row buttons in the current row.
void ui_parameters_flipbook_col_row(qui::Context& ctx, nodes::Node_Render& node,
                                    Parameters_Options* options);

// The grid's size in unscaled units for a flipbook of width x height pixels.
std::array<int32_t, 2> flipbook_grid_size(double width, double height);

}  // namespace pyrelith::node_details
