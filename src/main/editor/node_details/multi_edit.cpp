/*
 * Draws one set of parameter rows for several nodes and keeps their values in step. The first node
 * supplies the type information and is the one the widgets edit; its value is then copied to the
 * others. Where values differ, a menu of the nodes' values replaces the widget until one is picked
 * for all. Tabs and parameters are narrowed to those the nodes share, and each shared tab becomes
 * a collapsible section in one scrolled panel. The selected tab and the placing of the title are
 * kept in the UI state and carried from one frame to the next.
 */
#include "main/editor/node_details/multi_edit.hpp"

#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "graph/types.hpp"
#include "graph/values.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "main/editor/node_details/node_view.hpp"
#include "main/editor/node_details/override_cycler.hpp"
#include "main/editor/node_details/parameter_row.hpp"
#include "main/editor/node_details/value_widgets.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/sections.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace pyrelith::node_details {

using qui::Unit;

namespace {

std::string format(const char* fmt, auto... args) {
    // Text longer than 511 characters is cut off.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

// Components joined by ", ", each followed by the unit.
std::string components(const double* v, int n, const char* number, const std::string& unit) {
    // With values 1 and 2, number format "%.0f" and unit " px" the result is "1 px, 2 px". The
    // unit must bring its own leading space.
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i) out += ", ";
        out += format(number, v[i]);
        out += unit;
    }
    return out;
}

// Nothing is checked here: the parameter must store doubles and c must lie within its component
// count.
double component(graph::Node& node, int64_t index, int c) {
    return static_cast<const double*>(graph::parameter_address(node, index))[c];
}
double& component_ref(graph::Node& node, int64_t index, int c) {
    return static_cast<double*>(graph::parameter_address(node, index))[c];
}

}  // namespace

std::vector<std::string> get_intersecting_strings(std::span<const std::vector<std::string>> lists) {
    std::vector<std::string> out;
    if (lists.empty()) return out;
    // The keys are views into the caller's strings, which outlive the map, so no text is copied
    // for counting.
    std::map<std::string_view, size_t> counts;
    for (const auto& list : lists)
        for (const std::string& s : list) ++counts[s];
    // Walking the first list keeps its order. For {A, B, C} and {B, C} the counts are A 1, B 2 and
    // C 2, so B and C are returned. Strings should be unique within a list, since each repeat adds
    // to the count.
    for (const std::string& s : lists.front())
        if (counts[s] == lists.size()) out.push_back(s);
    return out;
}

// The nodes must share one type, because the first node's parameter info decides how the others'
// memory is compared. Fewer than two nodes count as equal.
bool parameter_values_equal(std::span<graph::Node* const> nodes, int64_t param_idx) {
    if (nodes.size() < 2) return true;
    const graph::Parameter_Info& info = graph::get_parameter_info(*nodes.front()->info, param_idx);
    const void* first = graph::parameter_address(*nodes.front(), param_idx);
    for (graph::Node* node : nodes.subspan(1)) {
        const void* other = graph::parameter_address(*node, param_idx);
        if (info.kind == graph::Value_Kind::Text) {
            // Strings need their own comparison because the bytes of a std::string hold pointers
            // and sizes, not just its text.
            if (*static_cast<const std::string*>(first) != *static_cast<const std::string*>(other)) return false;
        } else if (std::memcmp(first, other, size_t(info.type->size)) != 0) {
            return false;
        }
    }
    return true;
}

std::string parameter_value_text(const graph::Node& node_in, int64_t param_idx) {
    graph::Node& node = const_cast<graph::Node&>(node_in);
    const graph::Parameter_Info& info = graph::get_parameter_info(*node.info, param_idx);
    const std::string unit = info.unit.empty() ? std::string() : " " + info.unit;
    const void* p = graph::parameter_address(node, param_idx);
    // This pointer is formed for every type, but may be read only in the branches whose type
    // stores doubles. The integer types are among them, hence "%.0f".
    const double* d = static_cast<const double*>(p);
    const graph::Type_Id t = info.type;
    using namespace graph;
    if (t == type_of<double>()) return format("%f", d[0]) + unit;
    if (t == type_of<Integer>()) return format("%.0f", d[0]) + unit;
    if (t == type_of<bool>()) return *static_cast<const bool*>(p) ? "true" : "false";
    if (info.kind == Value_Kind::Text) return *static_cast<const std::string*>(p);
    if (t == type_of<std::array<double, 2>>()) return components(d, 2, "%f", unit);
    if (t == type_of<std::array<double, 3>>()) return components(d, 3, "%f", unit);
    if (t == type_of<std::array<double, 4>>()) return components(d, 4, "%f", unit);
    if (t == type_of<std::array<Integer, 2>>()) return components(d, 2, "%.0f", unit);
    if (t == type_of<std::array<Integer, 3>>()) return components(d, 3, "%.0f", unit);
    if (t == type_of<std::array<Integer, 4>>()) return components(d, 4, "%.0f", unit);
    if (t == type_of<Min_Max_Int>()) return format("%.0f .. %.0f", d[0], d[1]) + unit;
    if (t == type_of<Min_Max_Float>()) return format("%f .. %f", d[0], d[1]) + unit;
    // Channels go from 0..1 to 0..255, so 0.5 gives 127.5 and prints as 128. The alpha of the next
    // type stays a fraction.
    if (t == type_of<Color_Rgb>())
        return format("rgb(%.0f, %.0f, %.0f)", std::round(d[0] * 255), std::round(d[1] * 255), std::round(d[2] * 255));
    if (t == type_of<Color_Rgba>())
        return format("rgba(%.0f, %.0f, %.0f, %.2f)", std::round(d[0] * 255), std::round(d[1] * 255),
                      std::round(d[2] * 255), d[3]);
    if (t == type_of<Image_Dimensions>()) return format("%.0f x %.0f", d[0], d[1]);
    if (info.kind == Value_Kind::Enum)
        return graph::get_parameter_enum_string(node, param_idx, graph::get_parameter_int(node, param_idx));
    return "???";
}

void copy_parameter_to_all(const graph::Node& source, std::span<graph::Node* const> nodes, int64_t param_idx) {
    // The source is recognised by address, so it may itself be in the list.
    for (graph::Node* node : nodes)
        if (node != &source) graph::copy_parameter(source, *node, param_idx);
}

qui::Widget_Result multi_dropdown_button(qui::Context& ctx, std::string_view menu_id) {
    qui_renderer::Color selected = ctx.style.color(qui::Color_Id::Selected);
    // Half the opacity of the selection colour sets this button apart from ordinary dropdowns. The
    // pushed colour must be popped before returning.
    selected.a = uint8_t(selected.a * 0.5);
    qui::push_color(ctx, qui::Color_Id::Widget, selected);
    const qui::Widget_Result result = qui::dropdown_button(ctx, "Multi", {}, true, qui::HAND_CURSOR);
    if (result & (qui::SUBMITTED | qui::LEFT_CLICK)) qui::toggle_dropdown_menu(ctx, menu_id);
    qui::pop_color(ctx);
    return result;
}

// Edits one double of the parameter and leaves its other components alone, so nodes can agree on X
// while Y still shows the menu. Needs at least one node, since the first supplies info, bounds and
// the slider's value.
void multiedit_component(qui::Context& ctx, std::string_view label, std::span<graph::Node* const> nodes,
                         int64_t param_idx, int component_idx, qui::Widget_Flags flags) {
    graph::Node& first = *nodes.front();
    const graph::Parameter_Info& info = graph::get_parameter_info(*first.info, param_idx);
    sublabel(ctx, label);
    const qui::Widget_Flags slider_flags = flags | bounds_mode_flags(int64_t(info.bounds_mode));
    const graph::Range bounds = graph::get_parameter_bounds(first, param_idx);
    const double value = component(first, param_idx, component_idx);
    // Compares bits rather than using ==, so nodes that all hold the same NaN count as agreeing
    // and still get the slider.
    const bool differ = std::any_of(nodes.begin(), nodes.end(), [&](graph::Node* n) {
        return std::memcmp(&value, &component_ref(*n, param_idx, component_idx), sizeof(double)) != 0;
    });
    if (differ) {
        // The components of one parameter use the same menu name, so the component index in the id
        // keeps their menus apart.
        qui::push_id_raw(ctx, qui::get_id_int(ctx, uint64_t(component_idx)));
        multi_dropdown_button(ctx, "#dropdown");
        qui::push_color(ctx, qui::Color_Id::Background, ctx.style.color(qui::Color_Id::Widget));
        if (qui::dropdown_menu(ctx, "#dropdown")) {
            qui::label(ctx, "Set All To...", qui::Color_Id::Text_Dim);
            for (graph::Node* node : nodes) {
                // Two nodes can show the same text; the node's address keeps their menu items
                // distinct.
                qui::push_id_ptr(ctx, node);
                // Taken as a copy, so the loop that writes to every node, this one included, can't
                // change the value being handed out.
                const double v = component(*node, param_idx, component_idx);
                const std::string text = format("%f %s", v, info.unit.c_str());
                if (qui::menu_item(ctx, text, {}, {}, qui::SQUARE | qui::HAND_CURSOR) & qui::LEFT_CLICK)
                    for (graph::Node* target : nodes) component_ref(*target, param_idx, component_idx) = v;
                qui::pop_id(ctx);
            }
            qui::end_menu(ctx);
        }
        qui::pop_color(ctx);
        qui::pop_id(ctx);
        return;
    }
    const double exponent = info.power == 0 ? 1.0 : info.power;
    // The slider writes straight into the first node, so that node already holds the new value
    // when the result is tested.
    const qui::Widget_Result result = qui::slider(ctx, label, component_ref(first, param_idx, component_idx), info.unit,
                                                  bounds.lower, bounds.upper, exponent, "%g", slider_flags);
    if (result & (qui::LEFT_CLICK | qui::CHANGED | qui::SUBMITTED)) {
        // The value is held to the parameter's limits before it is spread, and the loop also
        // writes it back into the first node, so all of them end up with the same bits.
        const double v = graph::hold_to_limits(info, component(first, param_idx, component_idx));
        for (graph::Node* node : nodes) component_ref(*node, param_idx, component_idx) = v;
    }
}

namespace {

// Where the next row of the layout starts.
int32_t next_row_y(qui::Context& ctx) {
    const qui::Layout& l = qui::current_layout(ctx);
    return l.body.y + l.next_row;
}

}  // namespace

// Call it once per frame with nodes of one type. Every size, colour, id and panel pushed on the
// way must be popped in reverse order before the return. The options may be null, in which case
// accent, icon and time fall back to defaults.
void parameters_multiedit(qui::Context& ctx, Parameters_Options* options, std::span<graph::Node* const> nodes) {
    if (nodes.empty()) return;
    graph::Node& first = *nodes.front();
    const graph::Node_Info& info = *first.info;
    const uint64_t tab_id = qui::get_id_string(ctx, "#tab_idx");
    // Holds the tab chosen at the end of the last frame, either by a click or from the scroll
    // position.
    int64_t tab_idx = qui::get_state(ctx, tab_id, qui::Basic::of_i64(0)).i;

    const qui_renderer::Color accent =
        options && options->node_ui_registry
            ? qui_graph_nodes::get_node_color(ctx, options->node_ui_registry->node_ui_info, first)
            : ctx.style.color(qui::Color_Id::Accent);
    qui::push_color(ctx, qui::Color_Id::Dynamic_Accent, accent);

    std::vector<std::vector<std::string>> lists;
    for (graph::Node* node : nodes) {
        graph::Text_List tabs;
        node->vtable->get_tabs(node, tabs);
        std::vector<std::string>& list = lists.emplace_back();
        // The names are copied into strings because the list they come from ends with this loop
        // pass.
        for (std::string_view tab : tabs) list.emplace_back(tab);
    }
    const std::vector<std::string> tabs = get_intersecting_strings(lists);
    // Without a common tab the rows form a single section with no header, and the items are asked
    // for with an empty tab name.
    const bool has_tabs = !tabs.empty();

    // As in the view of one node: the title and tabs stand above the
    // scrolled rows while those keep room for four rows, and otherwise
    // scroll with them (keeping their ids), decided from the last frame.
    const uint64_t head_id = qui::get_id_string(ctx, "#head_scrolls");
    const bool head_scrolls = qui::get_state(ctx, head_id, qui::Basic::of_bool(false)).b;
    // Measures the room left in the current layout before anything is drawn. The height stops at 0
    // when the rows already fill the body.
    const qui::Rect area = [&] {
        const qui::Layout& l = qui::current_layout(ctx);
        return qui::Rect{l.body.x, l.body.y + l.next_row, l.body.w, std::max(0, l.body.h - l.next_row)};
    }();
    // Opens the rows panel from either of two places, depending on where the title goes. It leaves
    // one id and one colour pushed, which the end of the function pops after closing the panel.
    const auto begin_rows_panel = [&]() -> qui::Panel& {
        qui::push_id_raw(ctx, qui::get_id_int(ctx, 0));
        qui::push_color(ctx, qui::Color_Id::Background, ctx.style.color(qui::Color_Id::Background2));
        if (has_tabs) qui::push_size(ctx, qui::Size_Id::Content_Padding_Y, Unit());
        begin_parameter_rows(ctx, 0);
        if (has_tabs) qui::pop_size(ctx);
        return *ctx.panel_stack.back();
    };
    qui::Panel* rows_panel = nullptr;
    if (head_scrolls) {
        // The panel changes the id scope, so the outer seed is saved and pushed again inside it.
        // Title and tabs thus get the same ids whether they scroll or not.
        const uint64_t seed = qui::id_seed(ctx);
        qui::layout_push_next(ctx, area);
        rows_panel = &begin_rows_panel();
        qui::push_id_raw(ctx, seed);
    }

    if (has_tabs) qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit());
    qui::layout_begin_column(ctx, head_scrolls ? Unit() : Unit(qui::Size_Id::Content_Padding_X),
                             Unit(qui::Size_Id::Padding_Y));
    std::string icon;
    if (options && options->node_ui_registry) qui_graph_nodes::node_icon_id(*options->node_ui_registry, first, true, icon);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "(Editing %d Nodes)", int(nodes.size()));
    qui::header(ctx, info.label, suffix, icon, info.known_issues);
    int64_t clicked = -1;
    if (has_tabs) {
        std::vector<std::string_view> names(tabs.begin(), tabs.end());
        std::vector<qui::Tab_Info> infos(tabs.size());
        const auto [result, index] = qui::tab_group(ctx, "#node_tabs", names, infos, tab_idx);
        if (result & qui::CHANGED) clicked = index;
    }
    qui::layout_end_column(ctx);
    if (has_tabs) qui::pop_size(ctx);
    if (head_scrolls) qui::pop_id(ctx);
    // Inside the panel, positions are shifted up by the scroll offset, so it is added back. With
    // the area at 100, an offset of 30 and the next row at 150, the height is 150 + 30 - 100 = 80.
    const int32_t head_height =
        head_scrolls ? next_row_y(ctx) + rows_panel->scroll[1] - area.y : next_row_y(ctx) - area.y;

    qui::Rect panel_rect = area;
    if (!head_scrolls) {
        qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);
        panel_rect = qui::layout_peek(ctx);
        rows_panel = &begin_rows_panel();
    }
    qui::Panel& panel = *rows_panel;
    const int32_t spacing_y = ctx.style.size(qui::Size_Id::Spacing_Y);
    const int64_t section_count = has_tabs ? int64_t(tabs.size()) : 1;
    // Starts at the last section, which is right when no header lies below the panel's top edge.
    int64_t top_section = section_count - 1;
    int32_t scroll_target = -1;
    qui::Rect last_header{}, last_row{};

    for (int64_t s = 0; s < section_count; ++s) {
        const std::string tab = has_tabs ? tabs[size_t(s)] : std::string();
        std::vector<std::vector<std::string>> item_lists;
        for (graph::Node* node : nodes) item_lists.push_back(node_items(*node, tab));
        const std::vector<std::string> items = get_intersecting_strings(item_lists);
        // A section without a header can't be collapsed, so it counts as open.
        bool open = true;
        if (has_tabs) {
            qui::layout(ctx, {Unit(0)}, {Unit(34)}, true);
            // The rectangle is peeked before the header takes the cell, so both refer to the same
            // place.
            const qui::Rect header = qui::layout_peek(ctx);
            collapsable_header(ctx, tab, s == clicked);
            open = qui::get_state(ctx, qui::get_id_string(ctx, tab), qui::Basic::of_bool(true)).b;
            // The first header found below the top edge makes the section before it the current
            // one. With three sections and the second header the first to lie below, the index
            // becomes 0; it then differs from the last index, so later headers can't change it.
            if (top_section == section_count - 1 && panel_rect.y < header.y - spacing_y)
                top_section = std::max<int64_t>(0, s - 1);
            // Turns a screen position into a scroll offset. A header at 340 in a panel at 100
            // scrolled by 50 gives 290, the offset that brings it to the top.
            if (s == clicked) scroll_target = header.y - panel_rect.y + panel.scroll[1];
            last_header = header;
        }
        if (!open) continue;
        for (const std::string& item : items) {
            // Items may be written differently from the parameter names, so they are converted
            // before the lookup. Names starting with "#", unknown names and indices out of range
            // produce no row.
            const std::string_view name = graph::get_real_parameter_name(item);
            if (name.starts_with("#")) continue;
            auto found = info.parameter_name_map.find(name);
            if (found == info.parameter_name_map.end()) continue;
            const int64_t index = found->second;
            if (index < 0 || index >= info.parameter_count) continue;

            // One overridden node is enough to disable the value widgets for all, since an edit
            // would be copied to that node too. The override button does not use this flag.
            const bool disabled = std::any_of(nodes.begin(), nodes.end(), [&](graph::Node* n) {
                return graph::get_parameter_override(*n, index) != graph::Parameter_Override::None;
            });
            const qui::Widget_Flags flags = disabled ? qui::DISABLED : 0;
            qui::layout_begin_column(ctx, Unit(), Unit());
            // Adding the index to the first node's address gives each parameter its own id scope,
            // so "###cycle" and "#dropdown" can be reused in every row.
            qui::push_id_raw(ctx, qui::get_id_int(ctx, uint64_t(reinterpret_cast<uintptr_t>(&first)) + uint64_t(index)));
            qui::layout(ctx, {Unit(22), Unit(-fitted_label_width(ctx, 184, 21))}, {}, true);
            qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit());

            const graph::Parameter_Override kind = graph::get_parameter_override(first, index);
            // Decides between the shared override's icon with the full tooltip and the mixed icon
            // with a short hint.
            const bool same_override = std::all_of(nodes.begin(), nodes.end(), [&](graph::Node* n) {
                return graph::get_parameter_override(*n, index) == kind;
            });
            if (graph::parameter_takes_normalized_values(first, index)) {
                const qui::Widget_Result cycle = qui::button_icon(
                    ctx, "###cycle", same_override ? override_icon(int64_t(kind)) : "keyframe_multi",
                    qui::NO_BACKGROUND | qui::HAND_CURSOR);
                if (same_override) {
                    const bool shown = qui::tooltip(ctx);
                    if (shown) cycler_tooltip_body(ctx);
                    qui::deferred_end_tooltip(ctx, shown);
                } else {
                    qui::tooltip_text(ctx, "Node parameters currently have differing overrides, click to reset");
                }
                if (cycle & (qui::LEFT_CLICK | qui::RIGHT_CLICK)) {
                    // The change carries all nodes, so a click acts on the whole selection even
                    // when their overrides differ.
                    Cycler_Change change{.nodes = {nodes.begin(), nodes.end()}, .param_idx = index, .result = cycle,
                                         .modifiers = ctx.io.modifiers.bits, .time = options ? options->time : 0,
                                         .add_key = options && options->add_key_on_timeline_override};
                    cycler_perform_change(options, change);
                }
            } else {
                // Parameters that can't take an override still use up the cell, which keeps the
                // labels in one column.
                qui::layout_next(ctx);
            }
            qui::pop_size(ctx);
            qui::label_dotted(ctx, graph::get_parameter_info(info, index).label);

            const graph::Parameter_Info& pinfo = graph::get_parameter_info(info, index);
            // Triples of doubles are compared and edited per component; every other type is
            // handled as one value.
            if (pinfo.type == graph::type_of<std::array<double, 3>>()) {
                value_cells_layout(ctx, qui::unit_to_i32(ctx, Unit(21)), 3);
                static constexpr std::array<std::string_view, 3> labels{"X", "Y", "Z"};
                for (int c = 0; c < 3; ++c) multiedit_component(ctx, labels[size_t(c)], nodes, index, c, flags);
                qui::layout(ctx, {Unit(21)}, {}, false);
                // Each node is set to the default directly, as this branch has no later copy from
                // the first node.
                if (reset_to_default_button(ctx, &first, index) & qui::LEFT_CLICK)
                    for (graph::Node* node : nodes) graph::set_parameter_to_default(*node, index);
            } else {
                // Stays 0 in the dropdown branch, because a menu choice there has already been
                // copied to the other nodes.
                qui::Widget_Result result = 0;
                if (parameter_values_equal(nodes, index)) {
                    result = param_widget(ctx, options, &first, index, flags);
                } else {
                    qui::layout(ctx, {Unit(4), Unit(272)}, {}, false);
                    qui::layout_next(ctx);
                    multi_dropdown_button(ctx, "#dropdown");
                    qui::push_color(ctx, qui::Color_Id::Background, ctx.style.color(qui::Color_Id::Widget));
                    if (qui::dropdown_menu(ctx, "#dropdown")) {
                        qui::label(ctx, "Set All To...", qui::Color_Id::Text_Dim);
                        for (graph::Node* node : nodes) {
                            qui::push_id_ptr(ctx, node);
                            if (qui::menu_item(ctx, parameter_value_text(*node, index), qui_graph_nodes::node_label(*node),
                                               {}, qui::SQUARE | qui::HAND_CURSOR) &
                                qui::LEFT_CLICK)
                                for (graph::Node* target : nodes)
                                    if (target != node) graph::copy_parameter(*node, *target, index);
                            qui::pop_id(ctx);
                        }
                        qui::end_menu(ctx);
                    }
                    qui::pop_color(ctx);
                }
                qui::layout(ctx, {Unit(21)}, {}, false);
                // Merging both results lets an edit and a click on reset share the copy below,
                // which spreads the first node's value.
                result |= reset_to_default_button(ctx, &first, index);
                if (result & (qui::LEFT_CLICK | qui::CHANGED | qui::SUBMITTED))
                    copy_parameter_to_all(first, nodes, index);
            }
            last_row = ctx.last_rect;
            qui::pop_id(ctx);
            qui::layout_end_column(ctx);
        }
    }
    if (has_tabs) {
        // Blank space that lets the last header scroll up to the top edge. With that header at 500
        // and 34 high, a panel of 400, the last row ending at 700 and a spacing of 4, it is 500 +
        // 400 - 34 - 700 + 2 = 168.
        const int32_t filler = last_header.y + panel_rect.h - last_header.h - (last_row.y + last_row.h) + spacing_y / 2;
        if (filler > 0) {
            qui::layout(ctx, {Unit(0)}, {Unit(-filler)}, true);
            qui::layout_next(ctx);
        }
    }
    // -1 means no tab was clicked. Offset and target are set together so that they agree on the
    // new position.
    if (scroll_target >= 0) {
        panel.scroll[1] = scroll_target;
        panel.scroll_target[1] = scroll_target;
    }
    // Unwinds in reverse order: the panel, its background colour, its id scope, and last the
    // accent colour pushed near the top.
    qui::end_panel(ctx, 0);
    qui::pop_color(ctx);
    qui::pop_id(ctx);
    qui::pop_color(ctx);
    // A click wins, because the section found while drawing was measured before the jump.
    qui::set_state(ctx, tab_id, qui::Basic::of_i64(clicked >= 0 ? clicked : top_section));

    const int32_t rows_room = 4 * (ctx.style.size(qui::Size_Id::Height) + spacing_y);
    // Once the title scrolls, one more row height must be free before it goes back. With a height
    // of 24, a spacing of 4 and a head of 80, it starts to scroll below 192 and returns at 216, so
    // a size near the limit doesn't flip it every frame.
    const int32_t spare = head_scrolls ? ctx.style.size(qui::Size_Id::Height) : 0;
    const bool scrolls = area.h - head_height < rows_room + spare;
    // When the title moves into or out of the panel, the content shifts by its height, so the
    // offsets shift too and the same rows stay in view. An offset of 0 is left alone, and 30 with
    // a head of 80 ends at 0 rather than -50.
    if (scrolls != head_scrolls)
        for (int32_t* y : {&panel.scroll[1], &panel.scroll_target[1]})
            if (*y > 0) *y = std::max(0, *y + (scrolls ? head_height : -head_height));
    // Takes effect in the next frame, as this one is already laid out.
    qui::set_state(ctx, head_id, qui::Basic::of_bool(scrolls));
}

}  // namespace pyrelith::node_details
