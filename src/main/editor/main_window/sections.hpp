#pragma once
// The four sections of the editor area. Each takes its cell from the panel
// tree (or the whole area in fullscreen mode), answers the fullscreen key
// while the mouse is over it, and starts a dock drag from its header. Until
// the graph editor, the Node Details panel, the viewport and the timeline
// arrive, a section fills its cell with its header and an empty body.

#include "main/editor/main_window/main_window_state.hpp"
#include "qui/context.hpp"

#include <string_view>

namespace pyrelith {

struct App;

// A section's frame: the header strip (a drag on it docks the section
// elsewhere) over the body. Returns the whole cell.
qui::Rect section_frame(qui::Context& ctx, App& app, bool with_tree, std::string_view name, std::string_view title,
                        Fullscreen_Panel panel);

void ui_viewport_section(qui::Context& ctx, App& app, bool with_tree);
void ui_timeline_section(qui::Context& ctx, App& app, bool with_tree);
void ui_graph_section(qui::Context& ctx, App& app, bool with_tree);
void ui_parameters_section(qui::Context& ctx, App& app, bool with_tree);

}  // namespace pyrelith
