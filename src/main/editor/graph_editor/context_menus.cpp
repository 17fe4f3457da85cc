// The right-click menus of the graph editor and the status-bar hints.

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/editor/graph_editor/arrange.hpp"
#include "main/editor/graph_editor/graph_editor_internal.hpp"
#include "main/editor/graph_editor/graph_menus.hpp"
#include "qui/composite/status_bar.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <string>

namespace qui_graph_graph {

using qui::Rect;

namespace {

constexpr qui::Widget_Flags item_flags = qui::HAND_CURSOR | qui::SQUARE;

// Menu rows report a choice through SUBMITTED; the colour swatches are plain widgets and test
// LEFT_CLICK instead.
bool chosen(qui::Widget_Result r) { return (r & qui::SUBMITTED) != 0; }

// Returns nothing, unlike the rows tested with chosen(): the command name goes to the menu item,
// and the caller runs no action itself. An empty label means the command's own label is looked up.
void command_item(qui::Context& ctx, std::string_view command, std::string_view label = {},
                  std::string_view icon = {}) {
    if (label.empty()) {
        const std::string l = qui::get_command_label(ctx, command);
        qui::menu_item_shortcut_with_label(ctx, command, l, icon, item_flags);
    } else {
        qui::menu_item_shortcut_with_label(ctx, command, label, icon, item_flags);
    }
}

// What the menus know of the selection this frame.
struct Selected {
    std::vector<graph::Node*> nodes;
    std::vector<graph::Group*> groups;
    size_t notes = 0;
    // Holds the last note met in the selection, so it is the only one just when notes is 1. Check
    // the count before using it.
    graph::Note* only_note = nullptr;
    // Counts every key of the selection whatever its kind, so it equals nodes, groups and notes
    // together.
    size_t all = 0;
};

// Takes the pointers as they stand, in the selection's order. menus_pass drops deleted items from
// the selection before this runs, and the lists are meant for that one frame.
Selected selected_items(const Graph_Editor_State& s) {
    Selected out;
    for (const graph::Entity_Ptr& e : s.selection.selected.keys()) {
        ++out.all;
        if (auto* n = std::get_if<graph::Node*>(&e)) out.nodes.push_back(*n);
        else if (auto* gr = std::get_if<graph::Group*>(&e)) out.groups.push_back(*gr);
        else if (auto* nt = std::get_if<graph::Note*>(&e)) ++out.notes, out.only_note = *nt;
    }
    return out;
}

Node_Geometry geometry_of(const Graph_Editor_State& s) {
    Node_Geometry geo;
    geo.scale = s.scale;
    // The lambda keeps a pointer to the editor's cache, not a copy, so the geometry must not
    // outlive the state or be used across a change to the entries.
    const auto* cache = &s.rects_cache.entries;
    geo.cached_rect = [cache](const graph::Node* n) -> const Rect* {
        const void* key = n;
        // The binary search needs the entries sorted by node address under this same comparison.
        // std::less gives a total order even for unrelated pointers, which the built-in < does not
        // promise.
        const auto it = std::lower_bound(cache->begin(), cache->end(), key, [](const auto& e, const void* p) {
            return std::less<const void*>()(e.first, p);
        });
        // lower_bound stops at the first key not less than the one sought, which may belong to
        // another node, so the key is compared before its rectangle is returned.
        return it != cache->end() && it->first == key ? &it->second : nullptr;
    };
    return geo;
}

// The menu pin as the kind of pin it is; null when it is not one.
graph::Input_Pin* menu_input_pin(const Graph_Editor_State& s) {
    graph::Pin* p = s.menu_pin;
    if (!p || !p->parent) return nullptr;
    // The kind is settled by finding the pin's address in its parent's input list. An output pin
    // matches nothing there and gives null.
    for (const auto& in : p->parent->inputs)
        if (in.get() == p) return in.get();
    return nullptr;
}
graph::Output_Pin* menu_output_pin(const Graph_Editor_State& s) {
    graph::Pin* p = s.menu_pin;
    if (!p || !p->parent) return nullptr;
    for (const auto& out : p->parent->outputs)
        if (out.get() == p) return out.get();
    return nullptr;
}

// Shows ten colours in rows of four. The tick follows the group the menu was opened on, but a
// click colours every selected group.
void swatch_grid(qui::Context& ctx, Graph_Editor_State& s) {
    const qui::Style& st = ctx.style;
    qui::push_size(ctx, qui::Size_Id::Spacing_X, qui::Unit(6));
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, qui::Unit(6));
    // The cell is sized for the grid: four swatches of 20 and three gaps of 6 make 98, plus the
    // inset of 6 on both sides gives 110. Ten swatches need three rows: 60 + 12 + 12 = 84, which
    // fits in 85. Change the count, size or gap and these must follow.
    qui::layout(ctx, {qui::Unit(110)}, {qui::Unit(85)});
    const Rect cell = qui::layout_next(ctx, true);
    const int32_t inset = detail::px(ctx, 6);
    qui::push_layout(ctx, {cell.x + inset, cell.y + inset, cell.w - 2 * inset, cell.h - 2 * inset});
    const qui::Unit cols[] = {qui::Unit(20), qui::Unit(20), qui::Unit(20), qui::Unit(20)};
    const qui::Unit rows[] = {qui::Unit(20)};
    qui::layout(ctx, cols, rows, true);
    const int32_t radius = st.size(qui::Size_Id::Corner_Radius);
    // k is both the swatch's place and the color_idx stored in the group, so reordering the
    // swatches would change what saved indices show.
    for (int64_t k = 0; k <= 9; ++k) {
        // Each swatch uses the same id string below; the pushed index is what keeps their hover
        // and click states apart.
        qui::push_id_raw(ctx, qui::get_id_int(ctx, uint64_t(k)));
        const uint64_t id = qui::get_id_string(ctx, "#color_selector");
        const Rect r = qui::layout_next(ctx, true);
        const qui::Widget_Result res = qui::update_widget(ctx, id, r, qui::HAND_CURSOR);
        qui::draw_rect_rounded(ctx, r, group_color(ctx, k), radius, qui_renderer::All_Corners);
        qui::draw_widget_highlight(ctx, id, r, qui::HAND_CURSOR);
        qui::draw_border_rounded(ctx, r, st.color(qui::Color_Id::Dimmer), radius, qui_renderer::All_Corners);
        if (ctx.hover_id == id)
            qui::draw_border_rounded(ctx, r, st.color(qui::Color_Id::Text_Dim), radius,
                                     qui_renderer::All_Corners);
        if (s.comment_group && s.comment_group->color_idx == k)
            qui::draw_widget_icon_color(ctx, r, "check_button", {255, 255, 255, 255});
        qui::pop_id(ctx);
        if (res & qui::LEFT_CLICK) {
            // Only color_idx is written in the loop, so walking the live selection is fine here.
            detail::close_popups_on_stack(ctx);
            for (const graph::Entity_Ptr& e : s.selection.selected.keys())
                if (auto* gr = std::get_if<graph::Group*>(&e)) (*gr)->color_idx = k;
        }
    }
    qui::pop_layout(ctx);
    qui::pop_size(ctx);
    qui::pop_size(ctx);
}

void group_menu(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g) {
    static constexpr detail::Command_Row keyed[] = {{"auto-arrange", {}}, {"delete", {}}};
    if (!detail::begin_editor_menu(ctx, "#group_menu", 0, detail::command_rows_width(ctx, keyed))) return;
    // The item is called before the group is tested, so the row is drawn even without a group. The
    // request is picked up by comment_editor later in the same menus_pass, which then clears it.
    if (chosen(qui::menu_item(ctx, "Set Comment Text", {}, {}, item_flags)) && s.comment_group)
        s.edit_comment_request = true;
    if (chosen(qui::menu_item(ctx, "Select Content", {}, {}, item_flags)) && s.comment_group) {
        // The reference is to the graph's group, not to a selection entry, so it survives the
        // clear below. The group itself is inserted last and stays selected along with its
        // content.
        const graph::Group& group = *s.comment_group;
        auto& sel = s.selection.selected;
        sel.clear();
        for (graph::Node* n : get_nodes_in_group(g, s, group)) sel.insert(graph::Entity_Ptr{n});
        for (graph::Group* gr : get_groups_in_group(g, s, group)) sel.insert(graph::Entity_Ptr{gr});
        for (graph::Note* nt : get_notes_in_group(g, s, group)) sel.insert(graph::Entity_Ptr{nt});
        sel.insert(graph::Entity_Ptr{s.comment_group});
    }
    if (qui::submenu(ctx, "Set Color")) {
        swatch_grid(ctx, s);
        qui::end_menu(ctx);
    }
    command_item(ctx, "auto-arrange");
    command_item(ctx, "delete");
    detail::end_editor_menu(ctx);
}

// "Link Selected": the pin linked with every fitting pin of the nodes.
Structure_Edit link_selected_edit(const graph::Pin& pin, bool input, const std::vector<graph::Node*>& nodes) {
    std::vector<uint64_t> ids;
    ids.reserve(nodes.size());
    // The edit carries node ids and a pin reference instead of pointers and looks them up in
    // whichever graph it is given. Nodes that are no longer found are left out.
    for (const graph::Node* n : nodes) ids.push_back(n->id);
    return [ref = detail::pin_ref(pin, input), input, ids = std::move(ids)](graph::Graph_Context& g) {
        if (!g.registry) return;
        std::vector<graph::Node*> found;
        for (const uint64_t id : ids)
            if (graph::Node* n = detail::find_node(g, id)) found.push_back(n);
        const graph::Any_Pin_Ptr p = input ? graph::Any_Pin_Ptr::input(detail::find_input(g, ref))
                                           : graph::Any_Pin_Ptr::output(detail::find_output(g, ref));
        // When the pin is not found, nothing is linked. link_all_compatible_nodes takes the
        // registry by reference, hence the early return without one.
        if (p.pin) graph::link_all_compatible_nodes(*g.registry, p, found);
    };
}

// In these rows the item call stands left of && pin on purpose: the row is drawn in any case and
// only its action needs the pin. Swapping the two would hide rows when there is no pin.
void input_pin_menu(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g, const Selected& sel) {
    if (!detail::begin_editor_menu(ctx, "#input_pin_menu")) return;
    graph::Input_Pin* pin = menu_input_pin(s);
    if (chosen(qui::menu_item(ctx, "Link Selected", {}, {}, item_flags)) && pin)
        detail::edit_structure(s, g, link_selected_edit(*pin, true, sel.nodes));
    if (chosen(qui::menu_item(ctx, "Unlink All", {}, {}, item_flags)) && pin)
        detail::edit_structure(s, g, detail::unlink_all_edit(*pin, true));
    if (pin) {
        graph::Node& node = *pin->parent;
        // -1 stands for "not a parameter pin", which leaves out Remove Pin. Only entries with an
        // index of 0 or more can match.
        int64_t index = -1;
        for (const auto& [i, p] : node.parameter_pins)
            if (p == pin && i >= 0) {
                index = i;
                break;
            }
        if (index >= 0 && chosen(qui::menu_item(ctx, "Remove Pin", {}, {}, item_flags))) {
            // Captures the node's id and the parameter index, then checks both again, since the
            // edit works on the graph passed to it and not on the pin held here.
            detail::edit_structure(s, g, [id = node.id, index](graph::Graph_Context& graph) {
                graph::Node* n = detail::find_node(graph, id);
                if (n && n->parameter_pins.count(index)) graph::remove_parameter_pin(*n, index);
            });
        }
    }
    detail::end_editor_menu(ctx);
}

// The same rows as for an input pin without Remove Pin; the false arguments mark the pin as an
// output for the reference and the lookup.
void output_pin_menu(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g, const Selected& sel) {
    if (!detail::begin_editor_menu(ctx, "#output_pin_menu")) return;
    graph::Output_Pin* pin = menu_output_pin(s);
    if (chosen(qui::menu_item(ctx, "Link Selected", {}, {}, item_flags)) && pin)
        detail::edit_structure(s, g, link_selected_edit(*pin, false, sel.nodes));
    if (chosen(qui::menu_item(ctx, "Unlink All", {}, {}, item_flags)) && pin)
        detail::edit_structure(s, g, detail::unlink_all_edit(*pin, false));
    detail::end_editor_menu(ctx);
}

// Tells whether a link joins two of the given nodes, stopping at the first one found. Each peer is
// searched for linearly, so the cost grows with links times nodes.
bool links_within(const std::vector<graph::Node*>& nodes) {
    const auto selected = [&](const graph::Node* n) { return std::find(nodes.begin(), nodes.end(), n) != nodes.end(); };
    for (const graph::Node* n : nodes) {
        for (const auto& in : n->inputs)
            for (const graph::Pin* peer : in->raw_links)
                if (selected(peer->parent)) return true;
        for (const auto& out : n->outputs)
            for (const graph::Pin* peer : out->raw_links)
                if (selected(peer->parent)) return true;
    }
    return false;
}

void node_menu(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g, const Selected& sel) {
    // Every row the menu may show with a key, so its width does not change
    // with the selection and no key lies over its label.
    static constexpr detail::Command_Row keyed[] = {
        {"rename", {}},         {"cut", {}},           {"copy", {}},
        {"autolink", {}},       {"unlink", {}},        {"create-comment", {}},
        {"edit-parameters", {}}, {"auto-arrange", {}}, {"export-selected", "Export Selected"},
        {"delete", {}}};
    if (!detail::begin_editor_menu(ctx, "#node_menu", 180, detail::command_rows_width(ctx, keyed))) return;
    // S covers all kinds and can exceed N: two nodes and a group give N = 2, G = 1, T = 0, S = 3.
    const size_t N = sel.nodes.size(), G = sel.groups.size(), T = sel.notes, S = sel.all;
    if (N == 1 && sel.nodes[0]->disabled && sel.nodes[0]->info) {
        graph::Node* node = sel.nodes[0];
        const graph::Node_Info* info = node->info;
        // Enable is offered when there is room under the type's limit: with a limit of 3 it shows
        // at two enabled nodes and not at three. A limit of 1 is a swap and is always offered.
        int64_t enabled = 0;
        for (const graph::Node* n : g.nodes) enabled += n->info == info && !n->disabled;
        if ((enabled < info->max_instances || info->max_instances == 1) &&
            chosen(qui::menu_item(ctx, "Enable", {}, {}, item_flags))) {
            // For a single-instance type all nodes of the type are switched off first, this one
            // included, so the line that enables it has to come after the loop.
            if (info->max_instances == 1)
                for (graph::Node* n : g.nodes)
                    if (n->info == info) n->disabled = true;
            node->disabled = false;
        }
    }
    if (T == 1 && S == 1 && sel.only_note && chosen(qui::menu_item(ctx, "Edit Note", {}, {}, item_flags))) {
        // note_editor runs later in the same menus_pass and opens its popup from these two fields.
        s.edited_note = sel.only_note;
        s.edit_note_request = true;
    }
    if (N == 1) command_item(ctx, "rename");
    command_item(ctx, "cut");
    command_item(ctx, "copy");
    if (N >= 2) command_item(ctx, "autolink");
    // The count is tested first so that the link scan runs only when two or more nodes are
    // selected.
    if (N >= 2 && links_within(sel.nodes)) command_item(ctx, "unlink");
    // A comment can be put around one node or more, or around two groups or more; a lone group or
    // notes alone do not qualify.
    const bool grouping = N >= 1 || G >= 2;
    if (grouping) command_item(ctx, "create-comment");
    if (grouping && N == 1) command_item(ctx, "edit-parameters");
    if (grouping && N >= 1 && qui::submenu(ctx, "Select")) {
        qui::layout(ctx, {qui::Unit(180)}, {qui::Unit(qui::Size_Id::Menu_Item_Height)});
        command_item(ctx, "select-upstream", "Upstream", "select_upstream");
        command_item(ctx, "select-downstream", "Downstream", "select_downstream");
        if (N == 1 && sel.nodes[0]->info) {
            const graph::Node_Info* info = sel.nodes[0]->info;
            const std::string label = "Every " + info->label;
            if (chosen(qui::menu_item(ctx, label, {}, "select_multiple", item_flags))) {
                std::vector<graph::Entity_Ptr> same;
                // Matches by type, so the clicked node itself and disabled nodes of that type are
                // included. Nodes without info are passed over.
                for (graph::Node* n : g.nodes)
                    if (n->info && n->info->type == info->type) same.emplace_back(n);
                qui_selection::select_all(s.selection, std::span<const graph::Entity_Ptr>(same));
            }
        }
        qui::end_menu(ctx);
    }
    if (S >= 2 && qui::submenu(ctx, "Align")) {
        static constexpr std::pair<std::string_view, std::string_view> sides[] = {
            {"Top", "align_top"}, {"Left", "align_left"}, {"Right", "align_right"}, {"Bottom", "align_bottom"}};
        // The rows are not in the order of the enum, so this table translates them: row 1 is Left,
        // whose value is 3. It must stay in step with the labels above.
        static constexpr Align_Side side_of[] = {Align_Side::Top, Align_Side::Left, Align_Side::Right,
                                                 Align_Side::Bottom};
        for (size_t i = 0; i < 4; ++i)
            if (chosen(qui::menu_item(ctx, sides[i].first, {}, sides[i].second, item_flags)))
                align_nodes(sel.nodes, side_of[i], geometry_of(s));
        qui::end_menu(ctx);
    }
    if (S >= 2) command_item(ctx, "auto-arrange");
    // all_of is true for an empty list, so N >= 1 is needed to keep the row away when no node is
    // selected. One node without an exporter hides it.
    if (N >= 1 && std::all_of(sel.nodes.begin(), sel.nodes.end(), [](const graph::Node* n) { return n->info && n->info->exporter; }))
        command_item(ctx, "export-selected", N == 1 ? "Export" : "Export Selected");
    command_item(ctx, "delete");
    detail::end_editor_menu(ctx);
}

}  // namespace

// Runs once the canvas has been handled: it opens a menu on a right-button release, runs the open
// menus, then the comment and note windows. That order lets a request made by a menu row take
// effect in the same frame.
void detail::menus_pass(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g) {
    // Whatever the canvas removed this frame is forgotten before a menu acts.
    forget_deleted_items(s, g);
    const qui::Io& io = ctx.io;
    dropped_pin_menus(ctx, s, g);

    const bool over = qui::is_mouse_over(ctx, s.canvas_clip);
    // The set must equal the right button alone, so releasing another button in the same frame
    // opens nothing. While a note or group is being drawn out, no menu opens either.
    if (io.mouse_released == qui::Mouse_Buttons{qui::Mouse_Button::Right} && over && !s.creating) {
        // The order is a priority: a pressed group wins over pins, and pins over the rest. A
        // hover_id of 0 means that no widget is under the mouse; whatever remains gets the node
        // menu, which also has the rows for notes.
        if (s.pressed_group) {
            qui::open_popup(ctx, "#group_menu");
        } else if (s.input_pin_menu_requested) {
            qui::open_popup(ctx, "#input_pin_menu");
        } else if (s.output_pin_menu_requested) {
            qui::open_popup(ctx, "#output_pin_menu");
        } else if (ctx.hover_id == 0) {
            qui::open_popup(ctx, "#empty_space_menu");
            reset_add_node_menu_state(s);
        } else {
            qui::open_popup(ctx, "#node_menu");
        }
    }

    // Needs no selection lists, so it stays outside the check below. It may also replace the
    // selection, which is why the lists are built after it.
    group_menu(ctx, s, g);
    // The selection lists are built only while a menu that reads them is open.
    const auto open = [&](std::string_view label) {
        // NO_CREATE keeps this question from making a window for a menu that was never opened.
        const qui::Window* w = qui::get_window_by_id(ctx, qui::get_id_string(ctx, label), qui::NO_CREATE);
        return w && w->open;
    };
    if (open("#input_pin_menu") || open("#output_pin_menu") || open("#node_menu")) {
        const Selected sel = selected_items(s);
        input_pin_menu(ctx, s, g, sel);
        output_pin_menu(ctx, s, g, sel);
        node_menu(ctx, s, g, sel);
    }
    comment_and_note_windows(ctx, s, g);
    empty_space_menu(ctx, s, g);

    // Cleared even if no window used it, so a request lasts for one pass.
    s.edit_comment_request = false;
    // Any button counts here, not only the right one. It is stored after the menus have run, so
    // this release does not reach them through this field.
    if (over && !io.mouse_released.empty()) s.release_position = io.mouse_pos;
}

// Adds nothing without a status bar or with the mouse off the canvas. While an item is being
// created its own hints replace the normal ones, with create_kind 1 meaning a note and any other
// value a group.
void detail::status_bar_hints(qui::Context& ctx, Graph_Editor_State& s) {
    if (!s.options || !s.options->status_bar || !qui::is_mouse_over(ctx, s.canvas_rect)) return;
    qui_status_bar::Status_Bar* bar = s.options->status_bar;
    if (s.creating) {
        qui_status_bar::add_item(bar, "MouseWheel", "Zoom In/Out");
        qui_status_bar::add_item(bar, "MiddleClick", "Pan");
        qui_status_bar::add_item(bar, "LeftClick(+Drag)", s.create_kind == 1 ? "Create Note" : "Create Group");
        return;
    }
    qui_status_bar::add_item(bar, "Ctrl+Click", "Select Multiple");
    qui_status_bar::add_item(bar, "MouseWheel", "Zoom In/Out");
    qui_status_bar::add_item(bar, "MiddleClick", "Pan");
    qui_status_bar::add_item(bar, "RightClick", "Add Node");
}

}  // namespace qui_graph_graph
