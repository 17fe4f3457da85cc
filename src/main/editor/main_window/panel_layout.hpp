#pragma once
// The editor area under the menu bar: four sections (viewport, timeline,
// graph, parameters) placed by a docking tree, four layout slots kept as
// base64 strings in the preferences, the fullscreen mode in which one
// section fills the area, and dragging a section's header onto another
// section to dock it on that side. The sections hand these procedures a
// `Panel_Layout_View` (sections.hpp builds it) and draw themselves
// (`ui_panel_layout`, sections.hpp).

#include "main/editor/main_window/main_window_state.hpp"
#include "qui/context.hpp"
#include "qui/onboarding/onboarding.hpp"
#include "qui/onboarding/tour.hpp"
#include "qui/panel_tree/panel_tree.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace pyrelith {

struct Preferences;

// What the layout reads and changes in a frame; built by the sections
// (`build_panel_layout_view`), never kept.
struct Panel_Layout_View {
    // The working docking tree and its per-frame rectangles and drag.
    qui_panel_tree::Tree& tree;
    qui_panel_tree::State& state;
    // The section filling the area, or None.
    Fullscreen_Panel& fullscreen;
    // Each section's cell registers here for the tours.
    qui_onboarding::Anchors& tour_anchors;
    // The four layout slots and the current one.
    Preferences& preferences;
};

// The default arrangement on a cleared tree: viewport above timeline on the
// left, graph above parameters on the right, every split at one half.
void ui_init_layout(qui_panel_tree::Tree& tree);

// Makes slot `index` (0 to 3) current: the working tree is stored into the
// current slot, then the new slot's string is decoded. A slot never used,
// or one whose string does not hold exactly the four sections, gives the
// default arrangement.
void ui_switch_layout(const Panel_Layout_View& view, int64_t index);
// Start-up: the working tree from the current slot of the preferences.
void ui_load_layout(const Panel_Layout_View& view);

// A section's cell: queues its leaf rectangle as the next layout cell,
// registers it as the tour anchor `name` (constant text) and returns the
// leaf's handle. Without the tree (fullscreen) nothing happens and 0 is
// returned: the section takes the next cell as it is.
qui_panel_tree::Handle push_panel_tree_layout(qui::Context& ctx, const Panel_Layout_View& view, bool with_tree,
                                              std::string_view name);

// "toggle-fullscreen-under-mouse" for the section `panel` whose cell is next.
void handle_toggle_fullscreen_under_mouse(qui::Context& ctx, const Panel_Layout_View& view, Fullscreen_Panel panel);

// The side of `target` nearest to the mouse: 1 top, 3 bottom, 0 left,
// 2 right; ties go in that order.
int dock_side(qui::Rect target, std::array<int32_t, 2> mouse);

// Drag-to-dock after the sections drew: the highlight while the left button
// alone is held, the move on the first frame it is not.
void drag_to_dock(qui::Context& ctx, const Panel_Layout_View& view);

// The section names, in drawing order.
inline constexpr std::array<std::string_view, 4> section_names = {"viewport", "timeline", "graph", "parameters"};

}  // namespace pyrelith
