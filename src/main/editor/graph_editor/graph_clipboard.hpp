#pragma once
// Copy, cut, paste, duplicate and delete of the graph editor's selection: any
// mix of nodes, comment groups and notes.
//
// Copied items travel through the typed clipboard (qui/clipboard.hpp) as one
// project image (serialize/writer.hpp) holding only those items, tagged with
// the type id of `Copied_Nodes_And_Groups` so that only the graph editor
// takes them back. Positions in the image are relative to the top-left
// corner of the copied items (the component-wise minimum of their
// positions), so a paste puts that corner at the chosen graph point. Links
// travel only when both of their nodes are copied.
//
// A paste reads the image as a project file is read (every byte untrusted);
// the items get fresh node ids, land above every drawn node, and become the
// selection. A clipboard holding text or another type, an image larger than
// `max_paste_bytes`, or one the reader refuses pastes nothing and reports
// not ok, with the graph and the selection untouched.
//
// Selected items that are no longer in the graph are ignored by every
// operation here. Main thread only.

#include "graph/node.hpp"
#include "graph/registry.hpp"
#include "qui/clipboard.hpp"
#include "qui/composite/selection.hpp"
#include "qui/context.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace qui_graph_graph {

// The tag of copied graph items on the typed clipboard (its type id is the
// constant below, the same in every build).
struct Copied_Nodes_And_Groups {};
inline constexpr uint64_t copied_nodes_and_groups_type = qui::clipboard_type_id("pyrelith.graph.copied_items.v1");

// The largest image a paste reads: 32 MiB. A copy of thousands of nodes
// stays within a few megabytes, and the reader may spend up to 16 times the
// image on what it resolves.
inline constexpr size_t max_paste_bytes = size_t(32) << 20;

using Graph_Selection = qui_selection::Selection<graph::Entity_Ptr>;

// Puts the selected items on the clipboard. False, with the clipboard left
// as it was, when no selected item is in the graph (or the image cannot be
// written).
bool copy_selected_items(qui::Context& ctx, const graph::Graph_Context& graph, const graph::Registry& registry,
                         const Graph_Selection& selection);

// Deletes every selected item from the graph (nodes with their links) and
// empties the selection. The editor must clear its own pointers into the
// graph afterwards (`comment_group`, hovered and dragged items, pins ...):
// any of them may name a deleted item.
void delete_selected_items(graph::Graph_Context& graph, Graph_Selection& selection);

struct Paste_Result {
    std::vector<graph::Node*> nodes;
    std::vector<graph::Group*> groups;
    std::vector<graph::Note*> notes;
    bool ok = false;
};

// Adds the clipboard's items to the graph with their top-left corner at the
// graph point (x, y); they become the only selected items. Nodes of a type
// over its instance limit are pasted disabled. Not ok, with nothing changed,
// when the clipboard holds no graph items, the image is too large or
// damaged, or (x, y) is not finite.
Paste_Result paste_items(qui::Context& ctx, graph::Graph_Context& graph, graph::Registry& registry,
                         Graph_Selection& selection, double x, double y);

// Copy, then delete what was copied. Returns what the copy returned.
bool cut_selected_items(qui::Context& ctx, graph::Graph_Context& graph, const graph::Registry& registry,
                        Graph_Selection& selection);

// Copy and paste at (x, y), leaving the clipboard's earlier content (text or
// a typed value) as it was. With nothing to copy it does nothing: not ok,
// the clipboard untouched.
Paste_Result duplicate_selected_items(qui::Context& ctx, graph::Graph_Context& graph, graph::Registry& registry,
                                      Graph_Selection& selection, double x, double y);

// The graph point under the mouse: (mouse - canvas origin) / scale, where
// scale is the editor's (style scale x zoom).
std::array<double, 2> paste_position(std::array<double, 2> mouse, std::array<double, 2> canvas_origin,
                                     double scale);

}  // namespace qui_graph_graph
