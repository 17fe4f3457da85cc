#pragma once
// What the Export tab shows: its menu bar (fit or zoom, render pass,
// channels), the preview area with the sequence and flipbook views and the
// messages shown in their place, and the choice of the Render node with the
// list of what is still missing before anything can be shown. Main thread
// only.

#include "qui/context.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nodes {
struct Node_Render;
struct Node_Export2_Image_Sizes;
}
namespace graph {
struct Graph_Context;
}

namespace pyrelith {

struct Viewport_View;
struct Export_Preview_State;

bool export_sizes_unset(const nodes::Node_Export2_Image_Sizes& sizes);

// The rect an image of `image` pixels takes in `cell`: fitted with
// `scale_to_fit`, else at `multiplier` percent and only ever scaled down;
// aspect kept, centred.
qui::Rect export_fit_rect(std::array<int32_t, 2> image, qui::Rect cell, bool scale_to_fit, double multiplier);

// Flipbook sheet geometry over the drawn rect.
struct Export_Sheet {
    int64_t columns = 1, rows = 1;
    std::array<int32_t, 2> sheet{};  // the whole sheet's pixels
    std::array<int32_t, 2> frame{};  // one frame's pixels
};
Export_Sheet export_sheet(const nodes::Node_Render& node);
qui::Rect export_sheet_cell(qui::Rect r, int64_t columns, int64_t rows, int64_t k);
// The cell under `mouse` in the drawn sheet `r`; -1 when a cell is under
// one pixel wide or high (nothing can be pointed at).
int64_t export_sheet_hit(qui::Rect r, int64_t columns, int64_t rows, std::array<int32_t, 2> mouse);

// The channel buttons: a click with exactly Ctrl toggles the bit, another
// click shows that channel alone, or all four when it already was alone.
int32_t export_channel_click(int32_t mask, int32_t bit, bool ctrl_only);

// The node the tab shows: the active Render node, else the only one; null
// when there is none or several (the choice or the empty view is drawn).
nodes::Node_Render* ui_export_choose_node(qui::Context& ctx, const Viewport_View& view);
// What the user still has to do before the node's export can be shown.
std::vector<std::string> export_missing(const Viewport_View& view, nodes::Node_Render& node);
// The same into `out`, whose strings are written over (their storage kept).
void export_missing(const Viewport_View& view, nodes::Node_Render& node, std::vector<std::string>& out);
// Draws the list of `export_missing` when it is not empty; true then.
bool ui_export_check(qui::Context& ctx, const Viewport_View& view, nodes::Node_Render& node);
// The file name of frame index `frame` of the shown pass, for messages.
std::string export_frame_basename(const Viewport_View& view, nodes::Node_Render& node, int64_t frame);

void ui_export_preview_menu_bar(qui::Context& ctx, nodes::Node_Render& node, Export_Preview_State& state);
// Zooms with the wheel while the pointer is over `area`.
void export_preview_wheel_zoom(qui::Context& ctx, nodes::Node_Render& node, qui::Rect area);
void ui_export_preview_main_section(qui::Context& ctx, const Viewport_View& view, nodes::Node_Render& node,
                                    Export_Preview_State& state, int64_t count);

}  // namespace pyrelith
