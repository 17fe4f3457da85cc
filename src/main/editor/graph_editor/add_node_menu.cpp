// The Add Node rows: the empty-space menu (commands, search, categories)
// and the two menus of a link dropped on empty canvas.

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/registry.hpp"
#include "main/editor/graph_editor/graph_clipboard.hpp"
#include "main/editor/graph_editor/graph_editor_internal.hpp"
#include "main/editor/graph_editor/graph_menus.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "main/editor/menu_organization.hpp"
#include "qui/clipboard.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/composite/owned_state.hpp"
#include "qui/key_routing.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/searchable_list.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <algorithm>

namespace qui_graph_graph {

using qui::Rect;

// Puts the search back to its opening state: no text, the first match picked, and a focus request
// that empty_space_menu serves when it next draws the box.
void reset_add_node_menu_state(Graph_Editor_State& s) {
    s.add_node_search.clear();
    s.add_node_search_selected = 0;
    s.focus_add_node_search = true;
}

// Fills out with the node types whose label matches the query and which may be added now, in
// registration order rather than by match quality. Existing elements are overwritten instead of
// cleared, so the list and its ranges keep their storage from frame to frame. Each info pointer
// refers to data owned by the registry's traits, so a result must not outlive them.
void add_node_search_matches(const graph::Graph_Context& g, std::string_view query, std::vector<Add_Node_Match>& out) {
    size_t count = 0;
    if (!g.registry) {
        out.clear();
        return;
    }
    const graph::Registry& reg = *g.registry;
    for (graph::Type_Id type : reg.registration_order) {
        const graph::Node_Traits* traits = graph::find_node_traits(reg, type);
        if (!traits || !traits->info) continue;
        // A slot is claimed before the tests but counted only after them. A type that fails leaves
        // its half-filled slot for the next type to overwrite, which is why the ranges are cleared
        // first.
        if (count == out.size()) out.emplace_back();
        Add_Node_Match& m = out[count];
        m.ranges.clear();
        if (!qui::fuzzy_match(query, traits->info->label, m.ranges).matched) continue;
        if (!graph::can_add_node_type_reason(g, type).ok) continue;
        m.info = traits->info.get();
        ++count;
    }
    // Drops what is left over from a longer earlier result, and also a last slot claimed by a type
    // that then failed a test.
    out.resize(count);
}

namespace detail {

// Marks every popup on the window stack closed, not just the innermost, so that picking a row
// inside a submenu also closes the menu it hangs from.
void close_popups_on_stack(qui::Context& ctx) {
    for (qui::Window* w : ctx.window_stack)
        if (w->popup) w->open = false;
}

// On true the caller owes one end_editor_menu, because the spacing size pushed here stays pushed
// for all the rows. On false nothing was pushed and end_editor_menu must not be called.
bool begin_editor_menu(qui::Context& ctx, std::string_view label, int32_t width_px, int32_t at_least) {
    if (!qui::begin_window(ctx, label, {0, 0}, {0, 0}, qui::menu_window_flags)) return false;
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, qui::Unit(0));
    // A width_px of zero or less means the style's own width, and at_least can only widen it: if
    // the style gives 200 pixels and at_least is 260, the column is 260 wide.
    const int32_t w = qui::unit_to_i32(ctx, width_px > 0 ? qui::Unit(width_px) : qui::Unit(qui::Size_Id::Width));
    const qui::Unit widths[] = {qui::Unit(-std::max(w, at_least))};  // negative: pixels as they stand
    const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Menu_Item_Height)};
    qui::layout(ctx, widths, heights, true);
    return true;
}

// Undoes begin_editor_menu in reverse order, the row spacing first and then the window.
void end_editor_menu(qui::Context& ctx) {
    qui::pop_size(ctx);
    qui::end_window(ctx);
}

// Width in pixels of the widest row, counting label and shortcut together; zero for an empty list.
// A row with an empty label is measured with the command's own label, which is the text
// empty_space_menu draws for it.
int32_t command_rows_width(qui::Context& ctx, std::span<const Command_Row> rows) {
    int32_t fit = 0;
    for (const Command_Row& row : rows) {
        const int32_t w = row.label.empty()
                              ? qui::menu_item_shortcut_width(ctx, row.command, qui::get_command_label(ctx, row.command))
                              : qui::menu_item_shortcut_width(ctx, row.command, row.label);
        fit = std::max(fit, w);
    }
    return fit;
}

}  // namespace detail

namespace {

// The first pin of the new node that links with the dropped one, or none.
std::pair<graph::Output_Pin*, graph::Input_Pin*> dropped_pin_partner(const Graph_Editor_State& s,
                                                                    const graph::Graph_Context& g,
                                                                    const graph::Node& made) {
    // The pair is always ordered output first, input second, whichever side was dropped. A dropped
    // input is looked at first, and when it finds no partner the dropped output is not tried. Both
    // pointers are null when nothing fits, so callers test the two together.
    if (!g.registry) return {};
    const graph::Registry& reg = *g.registry;
    if (graph::Input_Pin* in = s.dropped_input_pin) {
        for (const auto& out : made.outputs)
            if (graph::can_link_pin_reason(reg, *out, *in, true).can_link) return {out.get(), in};
    } else if (graph::Output_Pin* out = s.dropped_output_pin) {
        for (const auto& in : made.inputs)
            if (graph::can_link_pin_reason(reg, *out, *in, true).can_link) return {out, in.get()};
    }
    return {};
}

}  // namespace

// Draws one row for a node type and, on a click or when force is set, creates the node at the
// place where the mouse was released. Force stands in for the click when Enter is pressed in the
// search box; it does not get past the check that the type may be added. Returns the new node, or
// null when none was made or when the edit is held.
graph::Node* add_node_button(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g,
                             std::array<int32_t, 2> origin, const graph::Node_Info_Base& info,
                             std::span<const qui::Search_Range> ranges, bool force, bool link_to_dropped_pin) {
    const qui::Style& st = ctx.style;
    std::string icon;
    if (s.options && s.options->node_ui_registry)
        icon = qui_graph_nodes::get_node_icon_id_from_info(s.options->node_ui_registry->node_ui_info, &info, false);
    graph::Add_Node_Check check = graph::can_add_node_type_reason(g, info.type);
    const bool allowed = check.ok;
    const qui::Widget_Flags flags = qui::HAND_CURSOR | qui::SQUARE | (allowed ? 0 : qui::DISABLED);

    // The address of the info makes each row's id distinct although all rows share one widget
    // name. The id is popped at once, since only the widget call needs it.
    qui::push_id_ptr(ctx, &info);
    const qui::Widget w = qui::widget(ctx, "#add_node_row", flags);
    qui::pop_id(ctx);
    qui::name_for_tests(ctx, w.id, info.label);
    const bool hovered = ctx.hover_id == w.id;
    qui::draw_rect(ctx, w.rect, st.color(hovered ? qui::Color_Id::Selected : qui::Color_Id::Widget));
    const int32_t h = w.rect.h;
    if (!icon.empty()) qui::draw_widget_icon(ctx, w.id, {w.rect.x, w.rect.y, h, h}, icon, flags);
    qui::push_size(ctx, qui::Size_Id::Padding_X, qui::Unit(0));
    // The icon takes a square as wide as the row is high, and the text starts right after it; the
    // zero padding keeps the label from being pushed further. The width is held at zero or more
    // for rows narrower than their icon.
    qui::draw_widget_text_highlight(ctx, {w.rect.x + h, w.rect.y, std::max(w.rect.w - h, 0), h}, info.label, ranges,
                                    flags);
    qui::pop_size(ctx);
    qui::draw_widget_highlight(ctx, w.id, w.rect, flags);

    const bool clicked = (w.result & qui::LEFT_CLICK) != 0;
    if (clicked) detail::close_popups_on_stack(ctx);
    graph::Node* made = nullptr;
    if (allowed) {
        if (hovered && !info.description.empty()) qui::tooltip_text(ctx, info.description, icon);
        if ((clicked || force) && g.registry) {
            made = graph::new_node(*g.registry, info.type);
            // Turns the release point from screen pixels into graph units. With the release at
            // 500, the origin at 100 and a scale of 2, the node starts at 200. A scale that is not
            // positive counts as 1, which avoids a division by zero.
            const double scale = s.scale > 0 ? s.scale : 1.0;
            made->pos = {double(s.release_position[0] - origin[0]) / scale,
                         double(s.release_position[1] - origin[1]) / scale};
            std::vector<std::pair<const void*, Rect>>& scratch = s.layout_scratch;
            const auto [out, in] = link_to_dropped_pin ? dropped_pin_partner(s, g, *made)
                                                       : std::pair<graph::Output_Pin*, graph::Input_Pin*>{};
            // A node fed by, or feeding, the dropped link lines its pin up
            // with the drop point; any other starts there. Either way it
            // moves to the nearest place where it covers no other node.
            if (out && in) offset_node_by_pin(ctx, s, *made, out->parent == made ? static_cast<graph::Pin&>(*out)
                                                                                  : static_cast<graph::Pin&>(*in));
            // Must come after the pin offset, because the search for a free place starts from the
            // position the node has by then.
            made->pos = detail::free_position(ctx, s, g, *made, scratch);
            const bool held = s.options && s.options->hold_structure;
            if (held) {
                // Under hold_structure the box the new node will cover is noted, its position in
                // graph units and its size with the style scale divided out. It has to be measured
                // before the node is handed to the edit below.
                scratch.clear();
                const Rect r = detail::node_layout(ctx, s, *made, scratch);
                const double style_scale = ctx.style.scale > 0 ? ctx.style.scale : 1.0;
                s.held_node_boxes.push_back({made->pos[0], made->pos[1], r.w / style_scale, r.h / style_scale});
            }
            Structure_Edit add = detail::add_node_edit(made, true);
            if (out && in) {
                // Adding and linking travel as one edit, node first, so the link is never made to
                // a node that is not yet in the graph.
                detail::edit_structure(s, g, [add = std::move(add), link = detail::link_edit(*out, *in)](
                                                  graph::Graph_Context& graph) {
                    add(graph);
                    link(graph);
                });
            } else {
                detail::edit_structure(s, g, std::move(add));
            }
            if (held) {
                // A held edit gives the caller no node and leaves the selection as it was.
                made = nullptr;
            } else {
                const graph::Entity_Ptr only[] = {graph::Entity_Ptr{made}};
                qui_selection::select_all(s.selection, std::span<const graph::Entity_Ptr>(only));
            }
        }
    } else if (hovered && !check.ok) {
        qui::tooltip_text(ctx, check.reason, "attention_small");
    }
    // Set at the very end, after the drawing and tooltips, because dropped_pin_menu reads the
    // row's width from it.
    ctx.last_rect = w.rect;
    return made;
}

// Shifts the node so that the given pin, rather than the node's corner, sits at the node's present
// position. The node is laid out first to learn where its pin falls.
void offset_node_by_pin(qui::Context& ctx, Graph_Editor_State& s, graph::Node& node, const graph::Pin& pin) {
    std::vector<std::pair<const void*, Rect>>& scratch = s.layout_scratch;
    scratch.clear();
    const Rect n = detail::node_layout(ctx, s, node, scratch);
    Rect p{};
    for (const auto& [item, r] : scratch)
        if (item == static_cast<const void*>(&pin)) p = r;
    const double scale = ctx.style.scale > 0 ? ctx.style.scale : 1.0;
    // Only a pin lying right of the node's left edge moves the node sideways. With the node at 0
    // and a pin at 90 that is 10 wide, at scale 1, the node goes 100 to the left and the pin's
    // right edge meets the drop point. Vertically the pin's middle is used: a pin at 40 that is 10
    // high lifts the node by 45.
    if (n.x < p.x) node.pos[0] -= double(p.x + p.w - n.x) / scale;
    node.pos[1] -= double(p.y + p.h / 2 - n.y) / scale;
}

namespace {

// Working lists of the add-node menus, kept so an open menu allocates
// nothing once they have grown.
struct Add_Node_Scratch {
    std::vector<Add_Node_Match> matches;
    graph::Input_Pin* opened_input_menu = nullptr;  // the dropped input whose menu was already placed
};

Add_Node_Scratch& scratch(qui::Context& ctx) {
    return qui::get_owned_state<Add_Node_Scratch>(ctx, qui::get_id_string(ctx, "#add_node_scratch"));
}

// Lists the node types that can link with the dropped pin. The dropped pin in the editor state is
// what keeps this menu being called each frame, so it is cleared once the window no longer opens.
void dropped_pin_menu(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g, bool input) {
    const std::string_view label = input ? "#dropped_input_pin_menu" : "#dropped_output_pin_menu";
    if (!detail::begin_editor_menu(ctx, label)) {
        if (input) s.dropped_input_pin = nullptr;
        else s.dropped_output_pin = nullptr;
        return;
    }
    qui::Window* window = ctx.window_stack.back();
    const graph::Any_Pin_Ptr pin = input ? graph::Any_Pin_Ptr::input(s.dropped_input_pin)
                                         : graph::Any_Pin_Ptr::output(s.dropped_output_pin);
    const std::vector<graph::Type_Id> types =
        g.registry ? graph::get_pins_compatible_types(*g.registry, pin) : std::vector<graph::Type_Id>{};
    // With no type to offer the menu closes itself. The same happens without a registry, so the
    // loop below may dereference the registry freely.
    if (types.empty()) window->open = false;
    int32_t last_width = 0;
    for (graph::Type_Id type : types) {
        const graph::Node_Traits* traits = graph::find_node_traits(*g.registry, type);
        if (!traits || !traits->info) continue;
        add_node_button(ctx, s, g, s.origin, *traits->info, {}, false, true);
        last_width = ctx.last_rect.w;
    }
    // A feeding node appears left of the dropped input: so does its menu.
    Add_Node_Scratch& sc = scratch(ctx);
    // The shift needs the row width, known only after the rows are drawn, and must happen once per
    // dropped pin: repeated each frame it would walk the menu across the screen. A menu at 400
    // with rows 180 wide moves to 220 and stays there.
    if (input && sc.opened_input_menu != s.dropped_input_pin) {
        window->rect.x -= last_width;
        sc.opened_input_menu = s.dropped_input_pin;
    }
    detail::end_editor_menu(ctx);
}

}  // namespace

void detail::dropped_pin_menus(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g) {
    // Forgetting the placed pin once no input is dropped lets a later drop of the same pin shift
    // its menu again.
    if (!s.dropped_input_pin) scratch(ctx).opened_input_menu = nullptr;
    if (s.dropped_input_pin) dropped_pin_menu(ctx, s, g, true);
    if (s.dropped_output_pin) dropped_pin_menu(ctx, s, g, false);
}

// Draws the commands, then the search box, then either the matches for the typed text or, with an
// empty box, the categories. The pick, the text and the focus request live in the editor state, so
// they last between frames.
void detail::empty_space_menu(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g) {
    const qui::Style& st = ctx.style;
    // Pushed before the window begins so that its background uses it; both ways out of the
    // function must pop it.
    qui::push_color(ctx, qui::Color_Id::Background, st.color(qui::Color_Id::Widget));
    static constexpr std::string_view commands[] = {"paste", "select-all", "create-comment", "create-note"};
    static constexpr Command_Row rows[] = {{commands[0], {}}, {commands[1], {}}, {commands[2], {}}, {commands[3], {}}};
    // The column fits every command's label beside its key ("Create Comment
    // Ctrl+G"), however the keys are bound.
    if (!begin_editor_menu(ctx, "#empty_space_menu", 0, command_rows_width(ctx, rows))) {
        qui::pop_color(ctx);
        return;
    }
    qui::Window* window = ctx.window_stack.back();
    const qui::Io& io = ctx.io;
    // The arrows pick among the matches; Escape closes the menu (as any
    // popup's does), from its search box too.
    qui::Key_Set arrows;
    arrows.add(qui::Key::Up);
    arrows.add(qui::Key::Down);
    qui::claim_popup_keys(ctx, *window, arrows);
    constexpr qui::Widget_Flags item_flags = qui::HAND_CURSOR | qui::SQUARE;

    // Paste stays listed but disabled unless the clipboard holds copied nodes and groups.
    const bool can_paste = qui::get_clipboard_type(ctx) == copied_nodes_and_groups_type;
    for (const std::string_view command : commands) {
        const qui::Widget_Flags f = item_flags | (command == "paste" && !can_paste ? qui::DISABLED : 0);
        qui::menu_item_shortcut_with_label(ctx, command, qui::get_command_label(ctx, command), {}, f);
    }

    // The search box.
    const uint64_t box_id = qui::get_id_ptr(ctx, &s.add_node_search);
    if (s.focus_add_node_search) {
        ctx.active_id = box_id;
        ctx.updated_active = true;
        // A press in the same frame (a quick click delivered at once) takes
        // the focus away again at the frame's end: ask once more next frame.
        if (!qui::any_button_pressed(io)) s.focus_add_node_search = false;
    }
    const qui::Widget_Result box = qui::textbox(ctx, s.add_node_search, "Search", qui::LIVE_UPDATE);
    // New text gives a new list, so the pick returns to its first entry.
    if (box & qui::CHANGED) s.add_node_search_selected = 0;
    if (box & qui::CANCELLED) window->open = false;
    // A mouse release while the box is active keeps the menu open, overriding a close set earlier
    // in the frame.
    if (!io.mouse_released.empty() && ctx.active_id == box_id) window->open = true;

    if (!s.add_node_search.empty()) {
        std::vector<Add_Node_Match>& matches = scratch(ctx).matches;
        add_node_search_matches(g, s.add_node_search, matches);
        const int64_t count = int64_t(matches.size());
        if (count == 0) {
            qui::push_color(ctx, qui::Color_Id::Text, st.color(qui::Color_Id::Text_Dim));
            qui::icon_label(ctx, "No Matches...", "attention_small");
            qui::pop_color(ctx);
        } else if (box & qui::SUBMITTED) {
            // An index the list no longer reaches adds nothing.
            const int64_t i = s.add_node_search_selected;
            // Force creates the node as if its row had been clicked, and the menu closes below
            // whether or not one was made.
            if (i >= 0 && i < count) add_node_button(ctx, s, g, s.origin, *matches[size_t(i)].info, matches[size_t(i)].ranges, true);
            window->open = false;
        } else {
            for (int64_t i = 0; i < std::min<int64_t>(count, 10); ++i) {
                const bool picked = i == s.add_node_search_selected;
                // add_node_button fills a row that is not hovered with the Widget colour, so
                // swapping that colour is enough to show the picked row as selected.
                qui::push_color(ctx, qui::Color_Id::Widget,
                                st.color(picked ? qui::Color_Id::Selected : qui::Color_Id::Widget));
                add_node_button(ctx, s, g, s.origin, *matches[size_t(i)].info, matches[size_t(i)].ranges, false);
                qui::pop_color(ctx);
            }
        }
        if (count > 0) {
            int64_t& sel = s.add_node_search_selected;
            // The pick wraps at both ends: with 3 matches, Up from 0 gives 2, and Down from 2
            // gives 3, which the last line turns into 0. That line also catches a pick left beyond
            // a list that has become shorter. The rows are already drawn, so a move shows in the
            // next frame.
            if (qui::take_popup_key(ctx, qui::Key::Up) && --sel < 0) sel = count - 1;
            if (qui::take_popup_key(ctx, qui::Key::Down)) ++sel;
            if (sel > count - 1 || sel < 0) sel = 0;
        } else {
            s.add_node_search_selected = 0;
        }
    } else if (s.options && s.options->node_ui_registry && g.registry) {
        const graph::Registry& reg = *g.registry;
        // Finds a node type's info by its string name, or null when the name is not registered or
        // has no info. The categories below skip such names.
        const auto type_info = [&](std::string_view name) -> const graph::Node_Info_Base* {
            const auto it = reg.node_string_type_map.find(name);
            if (it == reg.node_string_type_map.end()) return nullptr;
            const graph::Node_Traits* t = graph::find_node_traits(reg, it->second);
            return t && t->info ? t->info.get() : nullptr;
        };
        for (const pyrelith::Menu_Category& category : s.options->node_ui_registry->menu_organization) {
            // A category with a single type is drawn as a plain row instead of a submenu of one,
            // and an empty category draws nothing. end_menu is called only when submenu returned
            // true.
            if (category.types.size() == 1) {
                if (const graph::Node_Info_Base* info = type_info(category.types[0]))
                    add_node_button(ctx, s, g, s.origin, *info, {}, false);
            } else if (category.types.size() >= 2 && qui::submenu(ctx, category.label, category.icon)) {
                for (std::string_view name : category.types)
                    if (const graph::Node_Info_Base* info = type_info(name))
                        add_node_button(ctx, s, g, s.origin, *info, {}, false);
                qui::end_menu(ctx);
            }
        }
    }
    end_editor_menu(ctx);
    qui::pop_color(ctx);
}

}  // namespace qui_graph_graph
