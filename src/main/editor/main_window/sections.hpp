#pragma once
// The four sections of the editor area. Each takes its cell from the panel
// tree (or the whole area in fullscreen mode), answers the fullscreen key
// while the mouse is over it, draws its header (drag handle, title or tabs,
// icon buttons) and hosts its panel in the body below.

#include "main/editor/main_window/main_window_state.hpp"
#include "main/editor/viewport/viewport_view.hpp"
#include "main/editor/main_window/panel_layout.hpp"
#include "qui/context.hpp"
#include "qui/widgets/sections.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace pyrelith {

struct App;
struct Timeline_View;

// What the sections keep between frames beside their panels' own state.
struct Sections_State {
    // Width and height of the viewport image in screen-recording mode; kept
    // for the run, not saved.
    std::array<int32_t, 2> recording_size{512, 512};
};

// The sides of the screen-recording image stay inside what a texture can
// hold: at least 16 pixels, at most the driver's largest texture side.
std::array<int32_t, 2> clamp_recording_size(std::array<int32_t, 2> size, int64_t max_texture_size);

// The fullscreen button every section header ends with.
qui::Section_Button fullscreen_button(const App& app, Fullscreen_Panel panel);
// A press of the fullscreen button: this section fills the area, or the
// layout comes back when it already does.
void toggle_section_fullscreen(App& app, Fullscreen_Panel panel);

// What the viewport's tabs read and change this frame; the floating
// viewport builds it too.
Viewport_View build_viewport_view(App& app);

// The panel tree, the fullscreen section, the tour anchors and the layout
// slots of `app`, for this frame.
Panel_Layout_View build_panel_layout_view(App& app);
// A section's cell and its fullscreen key (panel_layout.hpp) with the view of `app`.
qui_panel_tree::Handle push_panel_tree_layout(qui::Context& ctx, App& app, bool with_tree, std::string_view name);
void handle_toggle_fullscreen_under_mouse(qui::Context& ctx, App& app, Fullscreen_Panel panel);

// The whole editor area in the next cell: the tree's layout pass, the four
// sections (or the fullscreen one) and drag-to-dock.
void ui_panel_layout(qui::Context& ctx, App& app);

void ui_viewport_section(qui::Context& ctx, App& app, bool with_tree);
void ui_timeline_section(qui::Context& ctx, App& app, bool with_tree);
// What the Timeline panel sees this frame; the project must be open.
Timeline_View build_timeline_view(App& app);
void ui_graph_section(qui::Context& ctx, App& app, bool with_tree);
// The Node Details section is node_details::ui_parameters_section
// (node_details/parameters_section.hpp).

}  // namespace pyrelith
