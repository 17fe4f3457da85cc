#pragma once
// The three kinds of export node (Render, VDB Export, Particles Export) and
// what the export asks of each node, in one table: the start's checks, the
// node's files and frame range, and how a command-line export points it at
// its output directory. A new kind of export node adds its row here and its
// writer beside export.cpp.

#include "main/export/export_session.hpp"
#include "nodes/export_path.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace graph {
struct Node;
}
namespace nodes {
struct Node_Render;
}

namespace pyrelith {

struct Export_Node_Kind {
    uint32_t bit = 0;                       // EXPORT_RENDER, EXPORT_VDB or EXPORT_PARTICLES
    bool (*is)(const graph::Node* node) = nullptr;
    std::string_view command_line_folder;   // "<directory>/<folder>_<i>" of a command-line export
    // The node's directory and file-name template.
    std::string& (*directory)(graph::Node& node) = nullptr;
    std::string& (*filename)(graph::Node& node) = nullptr;
    // An empty directory or file name refuses the start with a message of its
    // own; for the other kinds the path check refuses it.
    bool names_checked = false;
    // What a command-line export sets after the directory and the file name
    // "output_#####" of node `index`, which had the file name `own_filename`
    // before; may be null.
    void (*command_line_setup)(graph::Node& node, size_t index, std::string_view own_filename) = nullptr;
    // The file of `frame` (of destination row `destination` where the kind
    // has rows); empty with `error` set when the template cannot be expanded.
    std::string (*path)(Export_Session& session, const graph::Node& node, int64_t frame, int64_t destination,
                        std::string* error) = nullptr;
    // Whether any file the node's export would write exists.
    bool (*would_overwrite)(Export_Session& session, const graph::Node& node) = nullptr;
    // The refusal of the node's settings, then of its links; Ok when none.
    Export_Report (*check_settings)(const graph::Node& node) = nullptr;
    Export_Report (*check_links)(graph::Node& node) = nullptr;
    // The first frame, the number of frames and the stride as the node holds them.
    std::array<double, 3> (*frame_numbers)(const graph::Node& node) = nullptr;
    // The first and last simulation frame as the start's looping test sees them.
    std::pair<double, double> (*frame_range)(const graph::Node& node) = nullptr;
    // The frames the running export has taken of the node, and all the
    // frames it takes.
    std::array<int64_t, 2> (*frames_taken)(const graph::Node& node) = nullptr;
};

std::span<const Export_Node_Kind> export_node_kinds();
// The row of the node's kind; null for a node that is no export node.
const Export_Node_Kind* export_node_kind(const graph::Node* node);

// The path of a Render node's file for destination `name` (null: the one
// file of a layered EXR) and `frame`, with the session's path variables.
nodes::Export_Path render_node_filename(Export_Session& session, const nodes::Node_Render& node,
                                        const std::string* name, int64_t frame);

}  // namespace pyrelith
