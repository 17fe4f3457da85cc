/*
 * Builds the scrolled views that gather parameter rows of several nodes, and the controls for one
 * component of a randomised parameter. A view runs through begin_view_head, begin_view_rows and
 * end_view_rows in that order, since the later calls close columns, ids and sizes that the earlier
 * ones opened. Whether the head scrolls with the rows is read from View_Head_State at the start
 * and decided anew at the end, so a change shows one frame later. parameters_list filters its
 * entries by the search text and hands the remaining rows to param_row. The random range functions
 * convert between values and the normalised positions stored in the node.
 */
#include "main/editor/node_details/parameter_lists.hpp"

#include "graph/modulation.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "graph/types.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "main/editor/node_details/node_view.hpp"
#include "main/editor/node_details/parameter_row.hpp"
#include "main/editor/node_details/value_widgets.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/sections.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pyrelith::node_details {

using qui::Unit;

namespace {

// Rounds to the nearest whole pixel, halves away from zero: 3 at a scale of 1.5 is 4.5 and becomes
// 5.
int32_t scaled(const qui::Context& ctx, double px) { return int32_t(std::lround(px * ctx.style.scale)); }

// Without a registry to look the node up in, the style's accent colour stands in.
qui_renderer::Color node_color(const qui::Context& ctx, const Parameters_Options* options, const graph::Node& node) {
    if (options && options->node_ui_registry)
        return qui_graph_nodes::get_node_color(ctx, options->node_ui_registry->node_ui_info, node);
    return ctx.style.color(qui::Color_Id::Accent);
}

// Null when the parameter declares no default; component_is_default and reset_component then fall
// back to treating the parameter as a whole.
const void* default_bytes(const graph::Node& node, int64_t index) {
    const graph::Parameter_Info& info = graph::get_parameter_info(*node.info, index);
    return info.default_value.has_value() ? info.default_value.data() : nullptr;
}

// The fields of these kinds are read and written as one byte per component.
bool is_bool_vector(graph::Value_Kind kind) {
    return kind == graph::Value_Kind::Bool2 || kind == graph::Value_Kind::Bool3 || kind == graph::Value_Kind::Bool4;
}
// Compares exact types, so a pair type such as Min_Max_Float does not count even though it also
// holds two numbers.
bool is_f64_vector(graph::Type_Id type) {
    return type == graph::type_of<std::array<double, 2>>() || type == graph::type_of<std::array<double, 3>>() ||
           type == graph::type_of<std::array<double, 4>>();
}

}  // namespace

namespace {

// The panel under (or around) a view's head.
void begin_rows_panel(qui::Context& ctx, View_Head& head) {
    // The colour is needed only while the panel is begun, so it is popped before the rows are
    // drawn.
    qui::push_color(ctx, qui::Color_Id::Background, ctx.style.color(qui::Color_Id::Background3));
    // Both unpadded modes push a zero padding here. Unpadded_Panel pops it again below, so panels
    // opened by the rows get the style's padding; Unpadded_Inside leaves it pushed until
    // end_view_rows, which must pop it.
    if (head.padding != Rows_Padding::Padded) qui::push_size(ctx, qui::Size_Id::Content_Padding_Y, Unit());
    begin_parameter_rows(ctx, head.panel_flags);
    if (head.padding == Rows_Padding::Unpadded_Panel) qui::pop_size(ctx);
    qui::pop_color(ctx);
    head.panel = ctx.panel_stack.back();
}

}  // namespace

// Opens two columns, one for the whole view and one for the head. begin_view_rows closes the inner
// one and end_view_rows the outer one, so a caller that stops halfway leaves the layout
// unbalanced.
View_Head begin_view_head(qui::Context& ctx, std::string_view key, qui::Window_Flags panel_flags, Rows_Padding padding) {
    View_Head head;
    head.panel_flags = panel_flags;
    head.padding = padding;
    // The key scopes the state's id only, and is popped at once: two views with the same key in
    // the same id scope would share one state object.
    qui::push_id_string(ctx, key);
    head.state = qui::get_state_object_by_id<View_Head_State>(ctx, qui::get_id_string(ctx, "#view_head")).first;
    qui::pop_id(ctx);
    // The decision of the last frame is copied and holds for this whole frame; end_view_rows
    // writes the next one to the state, not to this copy.
    head.scrolls = head.state->scrolls;

    qui::layout_begin_column(ctx, Unit(), Unit());
    const qui::Layout& l = qui::current_layout(ctx);
    // The rest of the body below the rows already laid out, never negative: a body 600 high with
    // the next row at 40 leaves 560.
    head.area = {l.body.x, l.body.y + l.next_row, l.body.w, std::max(0, l.body.h - l.next_row)};
    // Taken before the panel opens, because the panel changes the id scope. end_parameters_list
    // pushes the same seed for the head's button.
    head.seed = qui::id_seed(ctx);
    if (head.scrolls) {
        qui::layout_push_next(ctx, head.area);
        begin_rows_panel(ctx, head);
        // The head keeps its ids inside the panel: a rename or a press in
        // progress outlives a change of place.
        qui::push_id_raw(ctx, head.seed);
    }
    // Inside the panel its own padding already insets the head sideways.
    qui::layout_begin_column(ctx, head.scrolls ? Unit() : Unit(qui::Size_Id::Content_Padding_X),
                             Unit(qui::Size_Id::Padding_Y));
    return head;
}

// Must follow begin_view_head once the head is laid out: the position of the next row at this
// point is what gives the head's height.
void begin_view_rows(qui::Context& ctx, View_Head& head) {
    qui::layout_end_column(ctx);
    // Matches the raw id pushed in begin_view_head, which exists only when the head is inside the
    // panel.
    if (head.scrolls) qui::pop_id(ctx);
    const qui::Layout& l = qui::current_layout(ctx);
    // Inside a scrolled panel this position has moved up by the scroll, which is added back below.
    // With the view at 100, a head 80 high and a scroll of 30, it is 150, and 150 + 30 - 100 gives
    // 80 again.
    const int32_t next = l.body.y + l.next_row;
    // From the top of the view to where the rows start.
    head.height = head.scrolls ? next + head.panel->scroll[1] - head.area.y : next - head.area.y;
    // With the head outside, the panel is only begun now and takes the rest of the view; with the
    // head inside, it has been open since begin_view_head.
    if (!head.scrolls) {
        qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);
        begin_rows_panel(ctx, head);
    }
}

// Closes in the reverse order of opening: the panel, the padding left pushed for Unpadded_Inside,
// then the view's column.
void end_view_rows(qui::Context& ctx, View_Head& head) {
    qui::end_panel(ctx, head.panel_flags);
    if (head.padding == Rows_Padding::Unpadded_Inside) qui::pop_size(ctx);
    qui::layout_end_column(ctx);
    // The same rule as the node view's, with a row to spare on the way out.
    const int32_t spare = head.scrolls ? ctx.style.size(qui::Size_Id::Height) : 0;
    // Two thresholds keep the head from flipping. With a least height of 100 and a row of 30, a
    // fixed head moves in when less than 100 is left for the rows, but a scrolling one moves out
    // only at 130 or more; at 110 either state stays as it is.
    const bool scrolls = head.area.h - head.height < min_rows_height(ctx) + spare;
    // The content grows or shrinks by the head's height, so the scroll and its target are shifted
    // by the same amount. With a head of 80, a scroll of 50 becomes 130 on the way in, and 0
    // rather than -30 on the way out.
    if (scrolls != head.scrolls)
        // The same rows stay in view; a list at its top stays there, head first.
        for (int32_t* y : {&head.panel->scroll[1], &head.panel->scroll_target[1]})
            if (*y > 0) *y = std::max(0, *y + (scrolls ? head.height : -head.height));
    head.state->scrolls = scrolls;
    head.state->height = head.height;
}

// The title doubles as the view's key, so lists meant to keep separate head states need different
// titles.
Parameters_List begin_parameters_list(qui::Context& ctx, std::string_view title, std::string_view icon,
                                      qui::Unit button_width) {
    Parameters_List list;
    list.head = begin_view_head(ctx, title, 0, Rows_Padding::Unpadded_Panel);
    // Peeked before the header takes the cell; used in its place when the header reports a
    // rectangle without height.
    const qui::Rect header_cell = qui::layout_peek(ctx);
    qui::header(ctx, title, {}, icon, {});
    const qui::Rect header = ctx.last_rect.h > 0 ? ctx.last_rect : header_cell;
    // The header's rectangle is laid out a second time, only to find the button's cell: a 12 unit
    // gap from the top, then a filler column and the button's width at the right. Nothing is drawn
    // in it yet.
    qui::layout_push_next(ctx, header);
    qui::layout_begin_column(ctx, Unit(), Unit());
    qui::layout(ctx, {Unit(0)}, {Unit(12)}, true);
    qui::layout_next(ctx);
    qui::layout(ctx, {Unit(0), button_width}, {Unit(qui::Size_Id::Height)}, true);
    qui::layout_next(ctx);
    list.button = qui::layout_next(ctx);
    qui::layout_end_column(ctx);
    begin_view_rows(ctx, list.head);
    return list;
}

// The result stays 0 when the label is empty, as no button is drawn then.
qui::Widget_Result end_parameters_list(qui::Context& ctx, Parameters_List& list, std::string_view label,
                                       std::string_view icon, qui::Widget_Flags flags) {
    qui::layout(ctx, {Unit(0)}, {Unit(qui::Size_Id::Spacing_Y)}, true);
    qui::layout_next(ctx);
    qui::Widget_Result result = 0;
    // Drawn after the rows, over the head: inside the panel (in the head's
    // id scope) when the head scrolls with it.
    const auto head_button = [&] {
        if (label.empty()) return;
        qui::layout_push_next(ctx, list.button);
        result = qui::button(ctx, label, icon, flags);
    };
    // Has to come before end_view_rows, while the panel is still open to take the button.
    if (list.head.scrolls) {
        qui::push_id_raw(ctx, list.head.seed);
        head_button();
        qui::pop_id(ctx);
    }
    end_view_rows(ctx, list.head);
    // Tests the copy in the head, which still tells where the head was drawn this frame although
    // end_view_rows may have just stored the opposite.
    if (!list.head.scrolls) head_button();
    return result;
}

// Only reports the press and changes no node itself. Nodes without a matching row are left out
// together with their sub-header.
bool parameters_list(qui::Context& ctx, Parameters_Options* options, std::string_view title, std::string_view icon,
                     std::span<const Parameter_List_Entry> entries, std::string_view empty_icon,
                     std::string_view empty_text, std::string& search) {
    Parameters_List list = begin_parameters_list(ctx, title, icon, Unit(70));
    bool any_rows = false;
    struct Row {
        int64_t index;
        std::vector<qui::Search_Range> ranges;
    };
    std::vector<Row> rows;
    for (const Parameter_List_Entry& entry : entries) {
        if (entry.params.empty() || !entry.node || !entry.node->info) continue;
        graph::Node* node = entry.node;
        rows.clear();
        // Walks the node's own parameters, not the map, so rows come in index order and an index
        // beyond the parameter count is ignored.
        for (int64_t i = 0; i < node->info->parameter_count; ++i) {
            auto it = entry.params.find(i);
            if (it == entry.params.end() || !it->second) continue;
            const std::string_view label = graph::get_parameter_label(*node, i);
            // An empty search lets every chosen parameter through, with nothing to highlight.
            if (search.empty()) {
                rows.push_back({i, {}});
                continue;
            }
            qui::Search_Match match = qui::search_match(label, search);
            if (match.matched) rows.push_back({i, std::move(match.ranges)});
        }
        if (rows.empty()) continue;
        // Row ids below start from 0 again for each node, so the node's address keeps those of
        // different nodes apart.
        qui::push_id_ptr(ctx, node);
        qui::push_color(ctx, qui::Color_Id::Dynamic_Accent, node_color(ctx, options, *node));
        node_subheader(ctx, options, node);
        for (size_t k = 0; k < rows.size(); ++k) {
            qui::push_id_raw(ctx, qui::get_id_int(ctx, k));
            param_row(ctx, options, node, rows[k].index, rows[k].ranges, 0);
            qui::pop_id(ctx);
        }
        qui::pop_color(ctx);
        qui::pop_id(ctx);
        any_rows = true;
    }
    if (!any_rows) {
        // An empty list has two causes, told apart by the search text: nothing was gathered, or
        // nothing matched.
        if (search.empty())
            parameters_empty(ctx, empty_icon, empty_text);
        else
            no_search_results(ctx, search);
    } else {
        qui::layout_next(ctx);
    }
    // Without rows the label is empty, so end_parameters_list draws no button and this function
    // returns false.
    const std::string_view clear = any_rows ? std::string_view("Clear All") : std::string_view();
    return (end_parameters_list(ctx, list, clear, {}, qui::ALIGN_CENTER | qui::HAND_CURSOR) & qui::LEFT_CLICK) != 0;
}

qui::Widget_Result subheader(qui::Context& ctx, std::string_view label, std::string_view icon,
                             std::string_view tooltip, qui::Widget_Flags flags) {
    qui::layout(ctx, {Unit(0)}, {Unit(34)}, true);
    // Peeking leaves the cell in place, so the background covers the full row before the button
    // takes the cell and is shifted by 4.
    const qui::Rect row = qui::layout_peek(ctx);
    qui::draw_rect(ctx, row, ctx.style.color(qui::Color_Id::Background2));
    qui::Rect cell = qui::layout_next(ctx);
    cell.x += scaled(ctx, 4);
    qui::layout_push_next(ctx, cell);
    // Swaps the regular font for the bold one just for this button.
    qui::push_font(ctx, qui::Font_Id::Font, qui::style_font(ctx, qui::Font_Id::Font_Bold));
    const qui::Widget_Result result = qui::button(ctx, label, icon, flags | qui::NO_BACKGROUND | qui::NO_HIGHLIGHT);
    qui::pop_font(ctx);
    if (!tooltip.empty()) qui::tooltip_text(ctx, tooltip);
    // Puts the row height back to the usual one, so what follows does not inherit the 34 units of
    // the sub-header.
    qui::layout(ctx, {Unit(0)}, {Unit(qui::Size_Id::Height)}, true);
    return result;
}

// Without a graph nothing happens at all, not even the tab switch.
void activate_node(qui::Context& ctx, Parameters_Options* options, graph::Node& node) {
    if (!options || !options->graph) return;
    options->graph->active_node_id = node.id;
    // The node on top holds the counter's value, so it is not raised again and the counter does
    // not grow with repeated clicks. With the counter at 7, a node at 4 gets 8 and the counter
    // becomes 8.
    if (node.z_index != options->graph->z_counter) node.z_index = ++options->graph->z_counter;
    qui::perform_shortcut(ctx, "switch-tab-to-parameters");
}

// The icon stays empty when there is no registry; the node itself and its info must not be null.
void node_subheader(qui::Context& ctx, Parameters_Options* options, graph::Node* node) {
    std::string icon;
    if (options && options->node_ui_registry) qui_graph_nodes::node_icon_id(*options->node_ui_registry, *node, false, icon);
    if (subheader(ctx, qui_graph_nodes::node_label(*node), icon, node->info->description, qui::HAND_CURSOR) &
        qui::LEFT_CLICK)
        activate_node(ctx, options, *node);
}

std::vector<int64_t> get_params(graph::Node& node, std::string_view tab) {
    std::vector<int64_t> out;
    for (const std::string& item : node_items(node, tab)) {
        auto it = node.info->parameter_name_map.find(item);
        if (it != node.info->parameter_name_map.end()) out.push_back(it->second);
    }
    return out;
}

std::vector<int64_t> get_automated_params(graph::Node& node, std::string_view tab) {
    std::vector<int64_t> out = get_params(node, tab);
    std::erase_if(out, [&](int64_t i) { return !node.parameter_automation.contains(i); });
    return out;
}

// ---------------------------------------------------------------- randomised components

std::array<double, 2> random_range_values(const graph::Node& node, int64_t param_idx, int component) {
    // The parameter must already have an entry in parameter_randomization, and the component is
    // not checked here; component_random_range_slider tests for the entry first.
    const graph::Range range = node.parameter_randomization.at(param_idx)[size_t(component)];
    // Back to values clamps the stored positions to 0..1 (a NaN counts as 0).
    return {graph::unnormalize_parameter_f64(node, param_idx, range.lower),
            graph::unnormalize_parameter_f64(node, param_idx, range.upper)};
}

// Bounds are widened before anything is stored, since positions are relative to them. With bounds
// 0..10 and values -5 and 20, the first override gives -5..10 and the second -5..20, so the stored
// ends are 0 and 1.
void store_random_range_values(graph::Node& node, int64_t param_idx, int component, std::array<double, 2> values) {
    graph::Range bounds = graph::get_parameter_bounds(node, param_idx);
    if (values[0] < bounds.lower) graph::set_parameter_bounds_override(node, param_idx, false, values[0], bounds.upper);
    // Read again because the line above may have moved the lower bound, which the second override
    // must keep.
    bounds = graph::get_parameter_bounds(node, param_idx);
    if (values[1] > bounds.upper) graph::set_parameter_bounds_override(node, param_idx, false, bounds.lower, values[1]);
    graph::Range& range = node.parameter_randomization.at(param_idx)[size_t(component)];
    range.lower = graph::normalize_parameter_f64(node, param_idx, values[0]);
    range.upper = graph::normalize_parameter_f64(node, param_idx, values[1]);
}

void component_random_range_slider(qui::Context& ctx, graph::Node* node, int64_t param_idx, int component) {
    // A parameter that is not randomised still uses up its cell, so the widgets after it keep
    // their places.
    if (!node->parameter_randomization.contains(param_idx)) {
        qui::layout_next(ctx);
        return;
    }
    const graph::Parameter_Info& info = graph::get_parameter_info(*node->info, param_idx);
    const graph::Range bounds = graph::get_parameter_bounds(*node, param_idx);
    std::array<double, 2> values = random_range_values(*node, param_idx, component);
    qui::range_slider(ctx, "#random", values, info.unit, bounds.lower, bounds.upper, info.power == 0 ? 1 : info.power,
                      "%f", bounds_mode_flags(int64_t(info.bounds_mode)));
    // Runs on each frame the slider is drawn, moved or not, so stored ends outside 0..1 come back
    // clamped.
    store_random_range_values(*node, param_idx, component, values);
}

qui::Widget_Result component_widget(qui::Context& ctx, graph::Node* node, int64_t param_idx, int component) {
    const graph::Parameter_Info& info = graph::get_parameter_info(*node->info, param_idx);
    const graph::Type_Id generic = graph::get_parameter_generic_typeid(*node, param_idx);
    void* field = graph::parameter_address(*node, param_idx);
    if (generic == graph::type_of<double>() || is_f64_vector(generic)) {
        const graph::Range bounds = graph::get_parameter_bounds(*node, param_idx);
        const int count = graph::get_parameter_component_count(*node, param_idx);
        // The component is clamped to the last one there is: 3 on a parameter with two components
        // edits index 1. The slider writes straight into the node's field.
        double& value = static_cast<double*>(field)[std::clamp(component, 0, count - 1)];
        return qui::slider(ctx, "#number", value, info.unit, bounds.lower, bounds.upper, info.power == 0 ? 1 : info.power,
                           "%f", bounds_mode_flags(int64_t(info.bounds_mode)));
    }
    if (generic == graph::type_of<bool>())
        return qui::checkbox(ctx, "##checkbox", *static_cast<bool*>(field), qui::HAND_CURSOR);
    if (info.kind == graph::Value_Kind::Enum) {
        // The views in `items` point into these strings, which must live until the dropdown is
        // done.
        const std::vector<std::string> strings = graph::get_parameter_enum_strings(*node, param_idx);
        std::vector<std::string_view> items(strings.begin(), strings.end());
        // Enumerations go through an integer copy that is written back after the dropdown, even
        // when the choice has not changed.
        int64_t selected = graph::get_parameter_int(*node, param_idx);
        const qui::Widget_Result result = qui::dropdown(ctx, "#value", selected, items, qui::HAND_CURSOR);
        graph::set_parameter_int(*node, param_idx, selected);
        return result;
    }
    qui::label(ctx, "???", qui::Color_Id::Text);
    return 0;
}

// Bool and double vectors compare just the one component; other types answer for the whole
// parameter. The component indexes the field directly, so it must be in range.
bool component_is_default(const graph::Node& node, int64_t param_idx, int component) {
    const graph::Parameter_Info& info = graph::get_parameter_info(*node.info, param_idx);
    const void* def = default_bytes(node, param_idx);
    const void* field = graph::parameter_address(node, param_idx);
    if (def && is_bool_vector(info.kind))
        return static_cast<const uint8_t*>(field)[component] == static_cast<const uint8_t*>(def)[component];
    if (def && is_f64_vector(info.type))
        return static_cast<const double*>(field)[component] == static_cast<const double*>(def)[component];
    return graph::parameter_is_default(node, param_idx);
}

// Picks its case by the same tests as component_is_default, so the two must change together. With
// a default of 1, 2, 3 and a field of 5, 6, 7, resetting component 1 gives 5, 2, 7.
void reset_component(graph::Node& node, int64_t param_idx, int component) {
    const graph::Parameter_Info& info = graph::get_parameter_info(*node.info, param_idx);
    const void* def = default_bytes(node, param_idx);
    void* field = graph::parameter_address(node, param_idx);
    if (def && is_bool_vector(info.kind))
        static_cast<uint8_t*>(field)[component] = static_cast<const uint8_t*>(def)[component];
    else if (def && is_f64_vector(info.type))
        static_cast<double*>(field)[component] = static_cast<const double*>(def)[component];
    else
        graph::set_parameter_to_default(node, param_idx);
}

void reroll_and_reset_buttons(qui::Context& ctx, graph::Node* node, int64_t param_idx, int component) {
    qui::begin_hgroup(ctx, 2);
    const qui::Widget_Flags look = qui::ALIGN_CENTER | qui::NO_HIGHLIGHT | qui::NO_BACKGROUND | qui::HAND_CURSOR;
    // The button stands first in the condition so that it is drawn even when the parameter has no
    // random range; the click then does nothing.
    if ((qui::button_icon(ctx, "##random", "param_update", look) & qui::LEFT_CLICK) &&
        node->parameter_randomization.contains(param_idx))
        graph::randomize_value_for_parameter_randomization(*node, param_idx, component);
    // Worked out after the re-roll, so the reset button already reflects a value drawn in this
    // frame.
    const bool at_default = component_is_default(*node, param_idx, component);
    if ((qui::button_icon(ctx, "##reset", "reset", look | (at_default ? qui::DISABLED : 0)) & qui::LEFT_CLICK) &&
        !at_default)
        reset_component(*node, param_idx, component);
    qui::end_group(ctx);
}

}  // namespace pyrelith::node_details
