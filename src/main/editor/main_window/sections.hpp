#pragma once
// The four sections of the editor area. Each takes its cell from the panel
// tree (or the whole area in fullscreen mode), answers the fullscreen key
// while the mouse is over it, and starts a dock drag from its header. Until
// the graph editor, the Node Details panel, the viewport and the timeline
// arrive, a section fills its cell with its header and an empty body.

#include "qui/context.hpp"

namespace pyrelith {

struct App;

void ui_viewport_section(qui::Context& ctx, App& app, bool with_tree);
void ui_timeline_section(qui::Context& ctx, App& app, bool with_tree);
void ui_graph_section(qui::Context& ctx, App& app, bool with_tree);
void ui_parameters_section(qui::Context& ctx, App& app, bool with_tree);

}  // namespace pyrelith
