#pragma once
// Laying out and linking chosen nodes in one step: auto-arrange puts nodes in
// columns by how far they are from the end of their chains (right to left,
// so links run left to right) and refits comment groups around what they
// held; align lines nodes up on one edge; autolink links nodes left to right
// by their positions.
//
// The editor calls these with its selection (in its iteration order) and the
// geometry of the current frame: node sizes come from the rectangles it drew
// the nodes in, divided by its scale, and stay fixed while nodes move.
// Positions are graph units. Main thread only.

#include "graph/node.hpp"
#include "qui/types.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace qui_graph_graph {

// What the editor knows of this frame's layout.
struct Node_Geometry {
    // The node's rectangle as drawn this frame (window pixels), or null when
    // it was not drawn.
    std::function<const qui::Rect*(const graph::Node*)> cached_rect;
    double scale = 1;  // window pixels per graph unit (style scale x zoom)
};

// The node's size in graph units: its cached rectangle's size / scale;
// (0, 0) without one.
std::array<double, 2> get_node_size(const Node_Geometry& geometry, const graph::Node* node);

// The depth of each node of `nodes` (same order): the length of the longest
// chain of links among `nodes` from it down to a node that feeds none of
// them (such nodes have depth 0). Nodes no such chain reaches get -1.
// Linear in nodes + links; links that close a cycle are not followed.
std::vector<int64_t> set_depth(std::span<graph::Node* const> nodes);

// Arranges `nodes` in columns by depth, right to left, 28 units apart, each
// column centred on the nodes it feeds with 16 units between nodes, then
// moves them all so that their mean position is unchanged. Each group of
// `groups` is then refitted around the nodes `nodes_in_group` gave for it
// before anything moved: 12 units of margin, plus `header_height` above.
void auto_arrange(std::span<graph::Node* const> nodes, std::span<graph::Group* const> groups,
                  const Node_Geometry& geometry,
                  const std::function<std::vector<graph::Node*>(const graph::Group*)>& nodes_in_group,
                  double header_height);

enum class Align_Side : int32_t { Top = 0, Right = 1, Bottom = 2, Left = 3 };

// Lines the nodes up on one side: the topmost top, rightmost right edge,
// bottommost bottom edge or leftmost left edge.
void align_nodes(std::span<graph::Node* const> nodes, Align_Side side, const Node_Geometry& geometry);

// Links the nodes left to right: sorted by x (then y), each node's output
// pins feed the first compatible free input of every node drawn right of
// 70 % of its width, unless the output already feeds that node (directly or
// upstream), walking depth first so that a chain is linked in order. Links
// the graph refuses are skipped.
void autolink_nodes(const graph::Registry& registry, std::span<graph::Node* const> nodes,
                    const Node_Geometry& geometry);

}  // namespace qui_graph_graph
