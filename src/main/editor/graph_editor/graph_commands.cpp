/*
 * Carries out the canvas's named commands and the placement mode that some of them start.
 * `graph_commands` runs once per frame: it asks for each command by name, turns the selection into
 * a list of nodes where one is needed, and changes the graph, the selection or the canvas scroll
 * through `Graph_Editor_State`. Placement lasts over several frames: a command sets `creating`,
 * and `placement` then runs at the end of the command phase until a mouse release makes the item
 * or the mode is given up. Node rectangles are read from the state's cache, so the frame must have
 * measured the nodes before the commands run.
 */
#include "main/editor/graph_editor/graph_commands.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/editor/graph_editor/arrange.hpp"
#include "main/editor/graph_editor/graph_clipboard.hpp"
#include "main/editor/graph_editor/graph_editor_internal.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/key_routing.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

namespace qui_graph_graph {

using qui::Rect;

namespace {

// The geometry's callback refers to `s`, so the result must not outlive the state. A node that is
// not in the cache gives null here, where `Rect_Cache::get` gives an empty rectangle.
Node_Geometry frame_geometry(const Graph_Editor_State& s) {
    Node_Geometry geo;
    geo.scale = s.scale;
    // The rect cache is sorted by address: a pointer to its entry stays valid
    // while the operation runs (it does not touch the cache).
    geo.cached_rect = [&s](const graph::Node* n) -> const Rect* {
        const auto& e = s.rects_cache.entries;
        // `std::less` gives one total order over unrelated addresses, which a plain `<` does not
        // promise. It has to be the order the cache was sorted with, or the search misses entries.
        const auto it = std::lower_bound(e.begin(), e.end(), static_cast<const void*>(n),
                                         [](const auto& x, const void* p) { return std::less<const void*>()(x.first, p); });
        return it != e.end() && it->first == n ? &it->second : nullptr;
    };
    return geo;
}

// Built only when a command runs: a frame without commands allocates nothing.
std::vector<graph::Node*> selected_nodes(const Graph_Editor_State& s) { return get_selected_nodes(s); }

// Counts in place, without building a list, because `graph_commands` asks for it every frame.
// Groups and notes do not count: one node and two notes give 1.
int64_t selected_node_count(const Graph_Editor_State& s) {
    int64_t k = 0;
    for (const graph::Entity_Ptr& e : s.selection.selected.keys()) k += std::holds_alternative<graph::Node*>(e);
    return k;
}

// Taken from the style as it was before the canvas zoom, so the value is the same at every zoom.
int32_t header_height(const Graph_Editor_State& s) { return s.unzoomed_style.size(qui::Size_Id::Height); }

// Opens the comment editor on a new group; the selection is emptied.
void open_group_editor(Graph_Editor_State& s, graph::Group* g) {
    // Only a bare pointer is kept: the graph owns the group, and `forget_deleted_items` clears the
    // pointer once the group is gone.
    s.comment_group = g;
    s.edit_comment_request = true;
    s.selection.selected.clear();
}

// A comment group around the selected nodes, 16 units of margin and room for
// the header above.
void frame_selection_with_group(Graph_Editor_State& s, graph::Graph_Context& g, std::span<graph::Node* const> nodes) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The first node replaces both infinities. With no nodes they would stay and give the group an
    // infinite position, so the list must not be empty; the caller checks that.
    std::array<double, 2> lo{inf, inf}, hi{-inf, -inf};
    const Node_Geometry geo = frame_geometry(s);
    for (graph::Node* n : nodes) {
        const auto size = get_node_size(geo, n);
        for (size_t a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], n->pos[a]);
            hi[a] = std::max(hi[a], n->pos[a] + size[a]);
        }
    }
    graph::Group* group = graph::add_group(g);
    // The header's height is added above the nodes before the margin. For nodes spanning x 100 to
    // 300 and y 50 to 150 and a header of 20, `top` is 30, the position (84, 14) and the size 232
    // by 152, which leaves 16 units at the right and at the bottom.
    const double top = lo[1] - header_height(s);
    group->pos = {lo[0] - 16, top - 16};
    group->size = {hi[0] - lo[0] + 32, hi[1] - top + 32};
    open_group_editor(s, group);
}

// Only enters the mode, with an empty rectangle in place of an earlier placement's; the graph is
// not changed until `create_placed_item` runs.
void start_placement(Graph_Editor_State& s, Create_Kind kind) {
    s.creating = true;
    s.create_kind = int64_t(kind);
    s.create_rect_active = false;
    s.create_rect = {};
}

// The item drawn in placement mode, from the rectangle the rubber band left.
void create_placed_item(Graph_Editor_State& s, graph::Graph_Context& g) {
    const Rect r = s.create_rect;
    // From screen pixels to graph units: with the origin at 100 and a scale of 2, a rectangle that
    // starts at x = 300 and is 300 wide starts at 100 and is 150 wide in the graph.
    const std::array<double, 2> pos{double(r.x - s.origin[0]) / s.scale, double(r.y - s.origin[1]) / s.scale};
    const double w = double(r.w) / s.scale, h = double(r.h) / s.scale;
    if (s.create_kind == int64_t(Create_Kind::Note)) {
        auto note = std::make_unique<graph::Note>();
        char text[32];
        // The number is the current count plus one, so a note made after a deletion can get a text
        // that is already in use. The buffer holds the prefix and any int.
        std::snprintf(text, sizeof text, "Note %d", int(g.notes.size() + 1));
        note->text = text;
        note->pos = pos;
        // A smaller rectangle, even an empty one, is enlarged to this minimum, so a click without
        // a drag still makes an item that can be seen and grabbed.
        note->size = {std::max(60.0, w), std::max(60.0, h)};
        // Taken before the note is moved into the graph's list. The move hands over ownership but
        // leaves the note at its address, so the pointer stays valid.
        s.edited_note = note.get();
        s.edit_note_request = true;
        g.notes.push_back(std::move(note));
    } else {
        graph::Group* group = graph::add_group(g);
        group->pos = pos;
        group->size = {std::max(120.0, w), std::max(80.0, h)};
        open_group_editor(s, group);
    }
    s.creating = false;
}

// Runs once per frame while `creating` is set. The mode lives as long as this widget is the active
// one; `start_frame` is true only in the frame whose command began it.
void placement(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g, bool start_frame) {
    qui::Io& io = ctx.io;
    const Rect c = s.canvas_rect;
    qui::push_clip_rect(ctx, c, true, qui::SQUARE);
    qui::layout_push_next(ctx, c);
    const uint64_t id = qui::get_id_string(ctx, "create_group");
    const qui::Widget_Result result = qui::update_widget(ctx, id, c, qui::HOVER_PRIORITY | qui::KEEP_FOCUS);
    // No mouse press on this widget starts the mode, so the first frame makes it active by hand
    // and claims the keyboard. Otherwise the test of the active id below would end the placement
    // at once.
    if (start_frame) {
        ctx.active_id = id;
        ctx.updated_active = true;
        qui::claim_keyboard(ctx, id, qui::Keyboard_Use::Focus, qui::KEEP_FOCUS);
    }
    // Escape alone reaches the placement, which holds the keyboard.
    if (qui::edit_key(ctx, id, qui::Key::Escape, qui::Modifiers{})) ctx.active_id = 0;
    // Covers both ways out: Escape, which has just cleared the active id, and another widget
    // having become active.
    if (ctx.active_id != id) s.creating = false;
    if (ctx.hover_id == id || (result & qui::HOVERED)) io.mouse_cursor = qui::Mouse_Cursor::Crosshair;
    // A release in the starting frame, such as the one that ends a click on a menu item, does not
    // belong to the rectangle. The band is updated further down, so the item gets the rectangle as
    // the previous frame left it.
    if (!start_frame && io.mouse_released.has(qui::Mouse_Button::Left)) create_placed_item(s, g);

    qui_renderer::Color dim = ctx.style.color(qui::Color_Id::Modal_Background);
    dim.a = uint8_t(dim.a / 2);
    qui::draw_rect(ctx, c, dim);
    // The rubber band runs with no widget active, and the id is put back afterwards whatever the
    // band did with it. Without that the next frame would find another active id and leave the
    // mode.
    const uint64_t active = ctx.active_id;
    ctx.active_id = 0;
    qui::selection(ctx, &s.create_rect, &s.create_rect_active);
    ctx.active_id = active;
    qui::pop_clip(ctx);
}

// A mixed selection is switched on as a whole first, and off the next time: on, off, on becomes
// all on, then all off. Nodes that cannot be toggled neither influence the choice nor change.
void toggle_selected_nodes(std::span<graph::Node* const> nodes) {
    bool all_on = true;
    for (graph::Node* n : nodes)
        if (n->info && n->info->toggleable && !n->on) all_on = false;
    for (graph::Node* n : nodes)
        if (n->info && n->info->toggleable) n->on = !all_on;
}

// Adds the hint of the first key stroke bound to the command, if any.
void add_key_hint(const qui::Context& ctx, qui_status_bar::Status_Bar* bar, std::string_view command,
                  std::string_view text) {
    for (const qui::Shortcut_Item& item : ctx.io.shortcuts.registered)
        if (item.command == command) {
            qui_status_bar::add_item(bar, qui::key_stroke_to_string(item.key_stroke), text);
            return;
        }
}

}  // namespace

void select_all_connected_nodes(Graph_Editor_State& s, graph::Direction direction, graph::Node* node) {
    // The walks only collect; the selection is extended after the last one, so the nodes it starts
    // from are exactly those selected at the call.
    std::vector<graph::Node*> found;
    if (node) {
        graph::get_all_connected_graph_nodes_no_duplicate(node, direction, found, true);
    } else {
        // Nodes this call adds are not walked again.
        for (graph::Node* n : get_selected_nodes(s))
            graph::get_all_connected_graph_nodes_no_duplicate(n, direction, found, true);
    }
    for (graph::Node* n : found) s.selection.selected.insert(graph::Entity_Ptr{n});
}

void unlink_nodes(std::span<graph::Node* const> nodes) {
    // A sorted copy without duplicates makes the membership test a binary search and lets the
    // caller pass its list in any order, with repeats.
    std::vector<graph::Node*> set(nodes.begin(), nodes.end());
    std::sort(set.begin(), set.end(), std::less<graph::Node*>());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    const auto in_set = [&set](const graph::Node* n) {
        return std::binary_search(set.begin(), set.end(), n, std::less<const graph::Node*>());
    };
    // Walking the outputs is enough: each link has one output end, so a link inside the set is met
    // from there. Links whose input lies outside the set are passed over.
    for (graph::Node* n : set)
        for (const auto& out : n->outputs)
            for (size_t i = out->raw_links.size(); i-- > 0;) {
                // Unlinking shortens this very list, which is why the index runs downwards and is
                // checked again. If a list of five lost two entries at index 4, index 3 would be
                // past the end and is skipped.
                if (i >= out->raw_links.size()) continue;
                auto* in = static_cast<graph::Input_Pin*>(out->raw_links[i]);
                if (in && in_set(in->parent)) graph::unlink_pin(out.get(), in);
            }
}

// All or nothing: one node without an exporter refuses the whole request. Nothing is exported
// here; the request is left in the options for the caller, and a later request replaces it.
void export_all(Graph_Editor_State& s, std::span<graph::Node* const> nodes) {
    if (nodes.empty() || !s.options) return;
    for (const graph::Node* n : nodes)
        if (!n->info || !n->info->exporter) return;
    Graph_Action& a = s.options->action;
    a.kind = Graph_Action_Kind::Export;
    a.nodes.assign(nodes.begin(), nodes.end());
    // Cleared so that values of an earlier action do not travel with this one.
    a.node_type = nullptr;
    a.node_id = 0;
}

void center_view_on_nodes(Graph_Editor_State& s, std::span<graph::Node* const> nodes) {
    if (nodes.empty() || !s.canvas_panel) return;
    // The sums are 64-bit so that many large coordinates do not overflow. A node missing from the
    // cache would count as an empty rectangle at (0, 0) and pull the mean towards it.
    int64_t sx = 0, sy = 0;
    for (const graph::Node* n : nodes) {
        const Rect r = s.rects_cache.get(n);
        sx += r.x + r.w / 2;
        sy += r.y + r.h / 2;
    }
    const int64_t n = int64_t(nodes.size());
    const Rect c = s.canvas_rect;
    qui::Panel& p = *s.canvas_panel;
    // Scrolls by the distance between the two centres: a mean of 500 in a canvas at x = 100 and
    // 600 wide, whose centre is 400, adds 100.
    p.scroll[0] += int32_t(sx / n) - c.x - c.w / 2;
    p.scroll[1] += int32_t(sy / n) - c.y - c.h / 2;
}

void graph_commands(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g) {
    using qui::performed_shortcut;
    // The extra null test matters because two null panels would compare equal. The value is fixed
    // for the whole block, so a command that starts a placement has to be allowed for separately
    // further down.
    const bool canvas_keys = ctx.io.shortcuts.active_panel == s.canvas_panel && s.canvas_panel && !s.creating;
    graph::Registry& registry = *g.registry;
    bool start_placement_frame = false;

    if (canvas_keys) {
        if (qui_status_bar::Status_Bar* bar = s.options ? s.options->status_bar : nullptr) {
            add_key_hint(ctx, bar, "create-comment", "Create Comment");
            add_key_hint(ctx, bar, "create-note", "Create Note");
        }
        // The count is tested before the command is asked for, so with no node or several selected
        // the command is not consumed here.
        if (selected_node_count(s) == 1 && performed_shortcut(ctx, "rename")) {
            s.renaming_node = detail::find_node(g, g.active_node_id);
            s.rename_focus_pending = true;
        }
        // While the simulation step holds pointers into the graph, commands
        // that add or remove nodes or links wait (unconsumed).
        const bool structure = !(s.options && s.options->hold_structure);
        if (structure && performed_shortcut(ctx, "delete")) delete_selected_items(g, s.selection);
        if (performed_shortcut(ctx, "select-all")) {
            std::vector<graph::Entity_Ptr> all;
            all.reserve(g.nodes.size() + g.groups.size() + g.notes.size());
            for (graph::Node* n : g.nodes) all.emplace_back(n);
            for (const auto& gr : g.groups) all.emplace_back(gr.get());
            for (const auto& nt : g.notes) all.emplace_back(nt.get());
            qui_selection::select_all(s.selection, std::span<const graph::Entity_Ptr>(all));
        }
        if (performed_shortcut(ctx, "select-upstream")) select_all_connected_nodes(s, graph::Direction::Upstream, nullptr);
        if (performed_shortcut(ctx, "select-downstream"))
            select_all_connected_nodes(s, graph::Direction::Downstream, nullptr);
        if (performed_shortcut(ctx, "edit-parameters")) {
            // The window is only named here, and only if there is an active node and the caller
            // gave a place for the title.
            if (graph::Node* n = detail::find_node(g, g.active_node_id); n && s.options && s.options->pending_window)
                *s.options->pending_window = qui_graph_nodes::get_node_popout_window_title(*n);
        }
        // Passes the general search key on as the graph's own search command, which this function
        // does not consume.
        if (performed_shortcut(ctx, "search")) qui::perform_shortcut(ctx, "search-node-graph");
        if (performed_shortcut(ctx, "create-comment")) {
            // Only the nodes count: with groups or notes alone selected, a
            // new group is drawn by hand.
            const std::vector<graph::Node*> nodes = selected_nodes(s);
            if (nodes.empty()) start_placement(s, Create_Kind::Group), start_placement_frame = true;
            else frame_selection_with_group(s, g, nodes);
        }
        // The comment command just above may have started a placement in this frame; without the
        // test a note would take it over.
        if (!s.creating && performed_shortcut(ctx, "create-note"))
            start_placement(s, Create_Kind::Note), start_placement_frame = true;
        // Worked out once for paste and duplicate: both put the corner of the pasted items at the
        // graph point under the mouse.
        const auto m = paste_position({double(ctx.io.mouse_pos[0]), double(ctx.io.mouse_pos[1])},
                                      {double(s.origin[0]), double(s.origin[1])}, s.scale);
        if (structure && performed_shortcut(ctx, "cut")) cut_selected_items(ctx, g, registry, s.selection);
        if (performed_shortcut(ctx, "copy")) copy_selected_items(ctx, g, registry, s.selection);
        if (structure && performed_shortcut(ctx, "paste")) paste_items(ctx, g, registry, s.selection, m[0], m[1]);
        // With nothing selected the duplicate copies nothing, so nothing is
        // pasted and the clipboard keeps what it held.
        if (structure && performed_shortcut(ctx, "duplicate")) duplicate_selected_items(ctx, g, registry, s.selection, m[0], m[1]);
        if (performed_shortcut(ctx, "auto-arrange")) {
            const std::vector<graph::Node*> nodes = selected_nodes(s);
            // Groups are passed separately, with a callback that finds a group's nodes when the
            // arrangement asks for them. Selected notes take no part.
            std::vector<graph::Group*> groups;
            for (const graph::Entity_Ptr& e : s.selection.selected.keys())
                if (auto* gr = std::get_if<graph::Group*>(&e)) groups.push_back(*gr);
            const Graph_Editor_State& cs = s;
            auto in_group = [&cs, &g](const graph::Group* gr) { return get_nodes_in_group(g, cs, *gr); };
            auto_arrange(nodes, groups, frame_geometry(s), in_group, header_height(s));
        }
        if (structure && performed_shortcut(ctx, "autolink"))
            autolink_nodes(registry, selected_nodes(s), frame_geometry(s));
        if (structure && performed_shortcut(ctx, "unlink")) unlink_nodes(selected_nodes(s));
    }

    if (performed_shortcut(ctx, "export-selected")) export_all(s, selected_nodes(s));
    if (performed_shortcut(ctx, "export-all")) {
        // Filtered first because `export_all` refuses a list that holds even one node without an
        // exporter.
        std::vector<graph::Node*> exporters;
        for (graph::Node* n : g.nodes)
            if (n->info && n->info->exporter) exporters.push_back(n);
        export_all(s, exporters);
    }
    if (performed_shortcut(ctx, "reset-graph-zoom")) {
        const Rect c = s.canvas_rect;
        // The focus is the middle of the canvas, so what the user sees there stays in place while
        // the zoom returns to 1.
        zoom_at(s, 1.0, {c.x + c.w / 2, c.y + c.h / 2});
    }
    if (!g.nodes.empty() && performed_shortcut(ctx, "center-graph")) center_view_on_nodes(s, g.nodes);
    if (selected_node_count(s) > 0 && performed_shortcut(ctx, "center-graph-on-selection"))
        center_view_on_nodes(s, selected_nodes(s));
    if (performed_shortcut(ctx, "toggle-selected-nodes")) toggle_selected_nodes(selected_nodes(s));

    // Comes last so that a placement started above runs in the same frame, with the flag that lets
    // it take the activity and the keyboard.
    if (s.creating) placement(ctx, s, g, start_placement_frame);
}

}  // namespace qui_graph_graph
