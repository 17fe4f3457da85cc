#pragma once
// The free-floating windows the root frame draws after the main window: the
// floating viewport (only while another section than the viewport fills the
// editor area), one pop-out Node Details window per node that has one open,
// and the Command, Parameter and Project Palettes. Their item lists and
// title buffers are kept here so frames reuse the storage. Main thread only.

#include "graph/node.hpp"
#include "main/editor/main_window/main_window_state.hpp"
#include "qui/context.hpp"
#include "qui/palette/palette.hpp"

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace graph {
struct Graph_Context;
}

namespace pyrelith::node_details {
struct Parameter_Focus;
struct Parameters_Options;
}  // namespace pyrelith::node_details

namespace pyrelith {

class Editor_Operations;

// What the windows reuse between frames; nothing in it outlives its frame's
// meaning.
struct Secondary_Windows_State {
    // Command and Project Palette items; their label and hint texts.
    std::vector<qui::Searchable_List_Item> items;
    std::deque<std::string> texts;
    // The command ids listed this frame (each once).
    std::vector<std::string_view> listed;
    // The Project Palette's side table: item values index it. Its labels
    // (names told apart where they read alike) are made again only when
    // the paths change.
    std::vector<std::string> paths;
    std::vector<std::string> labelled_paths, labels;
    // The Parameter Palette's items and their {node, index} side table.
    qui_palette::Palette_Items parameters;
    graph::Text_List tabs;
};

// The floating viewport: wanted while `wanted` (the preference
// `show_floating_viewport`), drawn only while the graph, Node Details or
// timeline section is fullscreen; closing it clears the setting. When this
// returns the window, the caller draws the viewport's menu bar and image in
// it and then calls `end_floating_viewport` with it; otherwise the window
// is not drawn this frame.
qui::Window* begin_floating_viewport(qui::Context& ctx, bool& wanted, Fullscreen_Panel fullscreen);
void end_floating_viewport(qui::Context& ctx, qui::Window& window, bool& wanted);
// Where the floating viewport stood in the last frame while it shows over
// the fullscreen section; empty otherwise.
qui::Rect floating_viewport_rect(qui::Context& ctx, bool wanted, Fullscreen_Panel fullscreen);

// What the pop-outs draw in a frame; built by the frame (`ui_main`), never kept.
struct Node_Popouts_View {
    // The open project's graph; null without one.
    graph::Graph_Context* graph = nullptr;
    // Node Details' record, as its section builds it this frame.
    node_details::Parameters_Options& options;
};

// Every node's pop-out window that is open, in node-list order. Windows are
// only looked up: none is created here.
void ui_node_popouts(qui::Context& ctx, const Node_Popouts_View& view);

// What the palettes list and change in a frame; built by the frame
// (`ui_main`), never kept.
struct Palettes_View {
    Secondary_Windows_State& state;
    // The open project's graph (its nodes and parameters, the active node);
    // null without one.
    graph::Graph_Context* graph = nullptr;
    // Node Details scrolls to a parameter chosen here.
    node_details::Parameter_Focus& parameter_focus;
    // Oldest first, as the preferences keep them.
    const std::vector<std::string>& recent_projects;
    Editor_Operations& ops;
};

// The three palettes, in the order Command, Parameter, Project, each only
// while its window is open; a choice is carried out in the same frame.
void ui_palettes(qui::Context& ctx, const Palettes_View& view);

// The Project Palette's name of a recent path: its last component, trailing
// slashes ignored; "/" for a path of slashes only and "." for an empty one.
// The palette shows it readably, with the folders that tell it apart from
// a path of the same name ("scene.pyrel (a/shots)").
std::string_view recent_project_label(std::string_view path);

}  // namespace pyrelith
