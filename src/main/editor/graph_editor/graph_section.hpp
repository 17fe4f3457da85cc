#pragma once
// The graph section's body: the graph editor over the project graph, and the
// carrying out of what it asks for (export, a dropped file, a current node).

#include "main/editor/graph_editor/graph_editor.hpp"

#include <map>
#include <string>

namespace pyrelith {

struct App;

// What the section keeps from frame to frame.
struct Graph_Section_State {
    std::string search;          // the section's search text
    bool search_active = false;  // the search field is being typed in
    std::string window_request;  // a window the editor asks the main window to open
    std::map<graph::Type_Id, graph::Node*> current_nodes;
    qui_graph_graph::Graph_Options options;
    // The editor's state (owned by the toolkit context), as of the last frame
    // the editor was drawn.
    qui_graph_graph::Graph_Editor_State* editor = nullptr;
};

// Draws the editor in `body` (window pixels) and carries out its action.
void ui_graph_editor(qui::Context& ctx, App& app, qui::Rect body);

}  // namespace pyrelith
