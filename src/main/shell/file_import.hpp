#pragma once
// A file entering the node graph: "Import..." and a file dropped on the
// window create a node of the first registered type that imports the file's
// extension; a file dropped on a node is given to that node. Panels reach
// the last two through their operations (editor/editor_operations.hpp).

#include <cstdint>
#include <string_view>

namespace graph {
struct Node;
}

namespace nodes {
struct Node_Camera;
}

namespace pyrelith {

struct App;

// Creates, places and selects a node for the file (the first type in
// registration order that imports its extension) and hands it the file.
// No such type: nothing is created and "Import Error" says so. Returns the
// new node, or null.
graph::Node* ui_graph_import_file(App& app, std::string_view path);

// Gives the file to an existing node: a Camera node takes it as its
// backplate, an Import node as its file (reloaded); other types ignore it.
void ui_graph_import_file_to_node(App& app, graph::Node& node, std::string_view path);

// The image becomes the camera's backplate, shown from its first frame, and
// the renderer loads it again even when the path is unchanged. `path` may
// view the camera's own file name.
void load_camera_node_backplate(App& app, nodes::Node_Camera& camera, std::string_view path);

// How many frames of the backplate image sequence that `first_file` starts
// exist on disk (1 for a mounted "://" path, 0 when the first is missing).
int64_t backplate_frame_count(App& app, std::string_view first_file);

}  // namespace pyrelith
