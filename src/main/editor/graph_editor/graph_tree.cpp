/*
 * Draws the graph's nodes as a reorderable tree and turns clicks on the rows into selection
 * changes and structure edits. graph_tree walks the node list and has graph_tree_node draw each
 * node whose label matches the search; an open row calls graph_tree_node again for the nodes
 * feeding it. Rows change the selection at once, so graph_tree compares it with a copy taken
 * before the loop to set the active node. Moves and deletions wait until the loop is over and go
 * through detail::edit_structure, carrying node ids instead of pointers because the edit may run
 * later on a changed graph.
 */
#include "main/editor/graph_editor/graph_tree.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/editor/graph_editor/graph_commands.hpp"
#include "main/editor/graph_editor/graph_editor_internal.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "qui/composite/reorderable.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/sections.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <algorithm>

namespace qui_graph_graph {

using qui::Rect;
using detail::px;

namespace {

// Decides whether a row can be opened. The visiting callback returns nothing and so cannot stop
// the walk; the early exit comes between inputs.
bool has_resolved_input_link(const graph::Node& n) {
    for (const auto& in : n.inputs) {
        bool any = false;
        graph::for_each_effective_link(*in, [&any](graph::Pin*) { any = true; });
        if (any) return true;
    }
    return false;
}

// The nodes feeding `n`, each once, input by input.
std::vector<graph::Node*> feeding_nodes(const graph::Node& n) {
    std::vector<graph::Node*> out;
    for (const auto& in : n.inputs)
        graph::for_each_effective_link(*in, [&out](graph::Pin* p) {
            // A pin without a parent node is skipped. The linear search keeps first-seen order:
            // inputs fed by A, B and A again give A, B.
            if (p->parent && std::find(out.begin(), out.end(), p->parent) == out.end()) out.push_back(p->parent);
        });
    return out;
}

}  // namespace

// The id pushed here stays on the stack while the children are drawn, so a node that feeds two
// others gets a different id under each of them.
void graph_tree_node(qui::Context& ctx, Graph_Editor_State& s, Graph_Tree_Pass& pass, graph::Node& node, int64_t depth,
                     std::string_view search) {
    const std::string_view name = qui_graph_nodes::node_label(node);
    const qui::Search_Match match = qui::search_match(name, search);
    // This return comes before push_id_raw, so there is no id to pop.
    if (!match.matched) return;
    qui::push_id_raw(ctx, qui::hash_u64(node.id, qui::id_seed(ctx)));

    const graph::Entity_Ptr entity{&node};
    const bool selected = s.selection.selected.contains(entity);
    if (selected) qui::draw_row_background(ctx, qui::Color_Id::Selected);
    else if (depth == 1) qui::draw_row_background(ctx, qui::Color_Id::Background2);
    else if (depth >= 2) qui::draw_row_background(ctx, qui::Color_Id::Background3);

    // A node with no effective input link has nothing to nest and is drawn as a leaf.
    const qui::Widget_Flags flags =
        qui::HAND_CURSOR | qui::SQUARE | (has_resolved_input_link(node) ? 0 : qui::LEAF);
    std::string icon;
    if (s.options && s.options->node_ui_registry) qui_graph_nodes::node_icon_id(*s.options->node_ui_registry, node, false, icon);
    const bool open = qui::treenode(ctx, name, icon, false, match.ranges, {}, "node-context-menu", flags);
    // Kept now, because drawing the children below overwrites last_rect.
    const Rect cell = ctx.last_rect;
    if (open) {
        for (graph::Node* child : feeding_nodes(node)) graph_tree_node(ctx, s, pass, *child, depth + 1, {});
        qui::end_treenode(ctx);
        // Sets the single full-width column of standard-height rows again, as graph_tree does at
        // its start, for the row that follows the nested ones.
        const qui::Unit fill[] = {qui::Unit(0)};
        const qui::Unit rows[] = {qui::Unit(qui::Size_Id::Height)};
        qui::layout(ctx, fill, rows, true);
    }

    // The row across the visible width of the tree.
    Rect row{cell.x - 1'000'000, cell.y, cell.w + 2'000'000, cell.h};
    // Cutting the oversized row to the clip makes an indented row react across the whole width: a
    // cell at x 40, 160 wide, in a clip from 10 to 210 becomes a row at x 10, 200 wide. A row
    // wholly outside the clip gets width 0.
    if (!ctx.clip_stack.empty()) {
        const Rect c = ctx.clip_stack.back();
        const int32_t x0 = std::max(row.x, c.x), x1 = std::min(row.x + row.w, c.x + c.w);
        row.x = x0;
        row.w = std::max(0, x1 - x0);
    }
    const qui::Io& io = ctx.io;
    const bool over = qui::is_mouse_over(ctx, row);
    // In a narrow tree the name may be cut off, so hovering shows it in full, but not while a
    // button is held, as during a drag.
    if (row.w < px(ctx, 110) && over && !qui::any_button_down(io)) {
        ctx.last_rect = row;
        qui::tooltip_text(ctx, name, icon);
    }

    // With a button held, the dot shows only on the row where the press began. Dragging across
    // other rows therefore does not bring up theirs, while the pressed dot stays there to receive
    // its click.
    const bool pressed_inside = qui::is_mouse_over(ctx, row) &&
                                row.x <= io.mouse_pressed_pos[0] && io.mouse_pressed_pos[0] < row.x + row.w &&
                                row.y <= io.mouse_pressed_pos[1] && io.mouse_pressed_pos[1] < row.y + row.h;
    if (selected || (over && (!qui::any_button_down(io) || pressed_inside))) {
        // Lays a second column over the row already drawn. The first, stretching cell is skipped
        // so that the dot lands in the 24-unit cell at the right.
        qui::layout_push_next(ctx, row);
        qui::layout_begin_column(ctx, qui::Unit(0), qui::Unit(0));
        const qui::Unit cols[] = {qui::Unit(0), qui::Unit(24)};
        qui::layout(ctx, cols, {}, true);
        qui::layout_next(ctx, true);
        bool value = selected;
        qui::icon_toggle_button(ctx, "##selected", value, "selected_dot", "selected_dot_active",
                                qui::HAND_CURSOR | qui::NO_BACKGROUND);
        qui::layout_end_column(ctx);
        // Without Ctrl the old selection goes first: a click on an unselected dot leaves just that
        // node, and a click on a selected dot leaves nothing selected. With Ctrl only this node is
        // toggled. Shift, when selecting, adds the nodes upstream of it too.
        if (value != selected) {
            if (!io.modifiers.has(qui::Modifier_Key::Ctrl)) s.selection.selected.clear();
            if (value) {
                s.selection.selected.insert(entity);
                if (io.modifiers.has(qui::Modifier_Key::Shift))
                    select_all_connected_nodes(s, graph::Direction::Upstream, &node);
            } else {
                s.selection.selected.erase(entity);
            }
        }
    }

    // The name must equal the one given to treenode above, and the row's id must still be pushed,
    // for the menu to belong to this row.
    if (qui::begin_window(ctx, "node-context-menu", {0, 0}, {0, 0}, qui::menu_window_flags)) {
        qui::push_size(ctx, qui::Size_Id::Spacing_Y, qui::Unit(0));
        const qui::Unit cols[] = {qui::Unit(qui::Size_Id::Width)};
        const qui::Unit rows[] = {qui::Unit(qui::Size_Id::Menu_Item_Height)};
        qui::layout(ctx, cols, rows, true);
        constexpr qui::Widget_Flags item_flags = qui::HAND_CURSOR | qui::SQUARE;
        if (qui::menu_item(ctx, "Delete Node", {}, {}, item_flags) & qui::SUBMITTED) {
            // The same node can have several rows, so it is entered only once.
            if (std::find(pass.deleted.begin(), pass.deleted.end(), &node) == pass.deleted.end())
                pass.deleted.push_back(&node);
        }
        // Rows nest a node's inputs below it, so its parents in the tree are the nodes it feeds:
        // downstream in the graph.
        if (qui::menu_item(ctx, "Select Parents", {}, {}, item_flags) & qui::SUBMITTED)
            select_all_connected_nodes(s, graph::Direction::Downstream, &node);
        if (qui::menu_item(ctx, "Select Children", {}, {}, item_flags) & qui::SUBMITTED)
            select_all_connected_nodes(s, graph::Direction::Upstream, &node);
        qui::pop_size(ctx);
        qui::end_window(ctx);
    }
    // The children, the dot and the menu may have changed last_rect. It is put back to this row
    // because graph_tree calls update_item next, which is given only the context.
    ctx.last_rect = row;
    qui::pop_id(ctx);
}

void graph_tree(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g, Rect rect, std::string_view search) {
    std::vector<graph::Entity_Ptr>& scratch_selection = s.selected_scratch;
    Graph_Tree_Pass pass;
    const size_t selection_before = s.selection.selected.keys().size();
    // A copy, since the rows change the selection in place; the vector lives in the editor state
    // so its storage is reused.
    scratch_selection.assign(s.selection.selected.keys().begin(), s.selection.selected.keys().end());
    qui::push_clip_rect(ctx, rect, true, qui::SQUARE);
    qui::push_layout(ctx, rect);
    const qui::Unit fill[] = {qui::Unit(0)};
    const qui::Unit rows[] = {qui::Unit(qui::Size_Id::Height)};
    qui::layout(ctx, fill, rows, true);
    qui_reorderable::begin(ctx, "#graph_tree", rect);
    // The rows registered with the list, one per node drawn (a filtered-out
    // node has none), so that a move maps back to the graph's order.
    std::vector<size_t> drawn;
    for (size_t i = 0; i < g.nodes.size(); ++i) {
        // Tested here as well as in graph_tree_node, whose early return alone would not keep
        // update_item from registering a row that was not drawn.
        if (!qui::search_match(qui_graph_nodes::node_label(*g.nodes[i]), search).matched) continue;
        graph_tree_node(ctx, s, pass, *g.nodes[i], 0, search);
        qui_reorderable::update_item(ctx);
        drawn.push_back(i);
    }
    const qui_reorderable::Result moved = qui_reorderable::end_raw(ctx);
    const auto now = s.selection.selected.keys();
    // The four-iterator form also copes with different lengths. Order counts, so the same entities
    // in another order are a change.
    const bool selection_changed = !std::equal(now.begin(), now.end(), scratch_selection.begin(), scratch_selection.end());
    qui::pop_layout(ctx);
    qui::pop_clip(ctx);

    if (moved.moved && moved.from < int64_t(drawn.size()) && moved.to <= int64_t(drawn.size())) {
        // Between drawn rows: the node lands before the node of row `to`, or
        // after the last drawn node. Named by id: while the step walks the
        // list, the move waits for it.
        const uint64_t from = g.nodes[drawn[size_t(moved.from)]]->id;
        // With five nodes of which 1 and 3 are drawn, a drop at row 1 gives index 3, and a drop
        // after the last row gives 3 + 1 = 4. An index past the last node becomes id 0 below,
        // which stands for the end of the list.
        const size_t to_index = moved.to < int64_t(drawn.size()) ? drawn[size_t(moved.to)] : drawn.back() + 1;
        const uint64_t before = to_index < g.nodes.size() ? g.nodes[to_index]->id : 0;
        detail::edit_structure(s, g, [from, before](graph::Graph_Context& graph) {
            const auto index_of = [&](uint64_t id) {
                for (size_t i = 0; i < graph.nodes.size(); ++i)
                    if (graph.nodes[i]->id == id) return int64_t(i);
                return int64_t(-1);
            };
            // Both positions are looked up afresh when the edit runs; if either node has gone by
            // then, the move is dropped.
            const int64_t f = index_of(from);
            const int64_t t = before == 0 ? int64_t(graph.nodes.size()) : index_of(before);
            if (f < 0 || t < 0) return;
            qui_reorderable::apply_move(std::span(graph.nodes), {true, f, t});
        });
    }
    // The rows changed the selection after the editor's frame: a single
    // selected node becomes the active one now, as at the end of that frame,
    // so the editor's next frame keeps the selection.
    if (s.selection.selected.keys().size() != selection_before || selection_changed) {
        // Entities other than nodes are not counted, so one node selected along with them still
        // becomes active. With no node or several, the active id is 0.
        graph::Node* only = nullptr;
        int64_t count = 0;
        for (const graph::Entity_Ptr& e : s.selection.selected.keys())
            if (auto* n = std::get_if<graph::Node*>(&e)) only = *n, ++count;
        g.active_node_id = count == 1 ? only->id : 0;
        s.last_active_node_id = g.active_node_id;
    }
    // The deletions chosen during the pass, now that nothing walks the list.
    if (!pass.deleted.empty()) {
        std::vector<uint64_t> ids;
        for (const graph::Node* n : pass.deleted) ids.push_back(n->id);
        detail::edit_structure(s, g, [ids = std::move(ids)](graph::Graph_Context& graph) {
            for (const uint64_t id : ids) {
                const auto it = std::find_if(graph.nodes.begin(), graph.nodes.end(),
                                             [id](const graph::Node* n) { return n->id == id; });
                // A node that went away before the edit ran is skipped.
                if (it == graph.nodes.end()) continue;
                graph::Node* n = *it;
                // Taken out of the list before it is deleted, so the list does not hold a pointer
                // to a deleted node.
                graph.nodes.erase(it);
                graph::delete_node(n);
            }
        });
    }
}

}  // namespace qui_graph_graph
