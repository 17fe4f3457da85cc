#pragma once
// The graph section: its header (title, search box, icon buttons), the graph
// editor over the project graph in the body, and the carrying out of what
// the editor asks for (export, a dropped file, a current node).

#include "main/editor/graph_editor/graph_editor.hpp"

#include <map>
#include <string>

namespace pyrelith {

struct App;
struct Project;

// What the section keeps from frame to frame.
struct Graph_Section_State {
    std::string search;  // the header's search text, handed to the editor every frame
    // Rebuilt every frame; kept here so that their storage is reused.
    std::map<graph::Type_Id, graph::Node*> current_nodes;
    qui_graph_graph::Graph_Options options;
    // The editor's state (owned by the toolkit context), as of the last frame
    // the editor was drawn.
    qui_graph_graph::Graph_Editor_State* editor = nullptr;
};

// The camera and the Render node the editor shows as current: the nodes the
// project names, else the default camera and the last enabled, switched-on
// Render node (null without one).
void fill_current_nodes(const Project& project, std::map<graph::Type_Id, graph::Node*>& current);

// Carries out the editor's request of this frame.
void carry_out_graph_action(qui::Context& ctx, App& app, const qui_graph_graph::Graph_Action& action);

}  // namespace pyrelith
