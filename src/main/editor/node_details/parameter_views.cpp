/*
 * Draws the alternative parameter views of a node panel, immediate-mode, so every call lays out
 * its rows again and handles their clicks at once. Two views share single_node_view, which walks
 * the active node's tabs and parameters and keeps the rows that pass its tests. Two others collect
 * entries from the whole graph with gather, hand them to parameters_list and act on its returned
 * click. The randomised view walks the graph itself and draws each parameter through
 * randomized_parameter. Working lists live in one shared scratch object, and each push of a
 * layout, colour or id has to be popped in reverse order.
 */
#include "main/editor/node_details/parameter_views.hpp"

#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "graph/types.hpp"
#include "graph/values.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "main/editor/node_details/bounds_window.hpp"
#include "main/editor/node_details/node_view.hpp"
#include "main/editor/node_details/parameter_lists.hpp"
#include "main/editor/node_details/parameter_row.hpp"
#include "main/shell/node_ui_registry.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace pyrelith::node_details {

using qui::Unit;

namespace {

constexpr std::string_view timeline_only_empty_text =
    "This is a quick access list of the parameters on this node controlled by the timeline. This node currently has "
    "no parameters controlled by the timeline.";
constexpr std::string_view favorites_empty_text =
    "This is a quick access list of items. Add your most frequently used items here by clicking on the star icon on "
    "the right of each item. ";
constexpr std::string_view timeline_empty_text =
    "This is a quick access list of all the parameters controlled by the timeline. No parameters are currently "
    "controlled by the timeline.";
constexpr std::string_view randomized_empty_text =
    "This panel lists all the parameters you currently have set to be randomized; you currently have no randomized "
    "parameters. Shift+Click the cycler on the left of a parameter to set it to randomize mode.";

// Working lists reused by every frame (main thread only).
struct Views_Scratch {
    graph::Text_List tabs;
    graph::Text_List items;
    // Refilled by each gather call, whose returned span points into this vector.
    std::vector<Parameter_List_Entry> entries;
};
// The one instance lives in a function-local static and is handed out by reference, so nested
// users would overwrite each other's lists.
Views_Scratch& scratch() {
    static Views_Scratch s;
    return s;
}

// Falls back to the style's accent colour when there are no options or they carry no registry.
qui_renderer::Color node_color(const qui::Context& ctx, const Parameters_Options* options, const graph::Node& node) {
    if (options && options->node_ui_registry)
        return qui_graph_nodes::get_node_color(ctx, options->node_ui_registry->node_ui_info, node);
    return ctx.style.color(qui::Color_Id::Accent);
}

// The parameter index an item names, or -1 (tag items and unknown names).
int64_t item_index(const graph::Node& node, std::string_view item) {
    auto it = node.info->parameter_name_map.find(item);
    return it == node.info->parameter_name_map.end() ? -1 : it->second;
}

// The filtered and the timeline-only view differ only in these.
struct Single_Node_View {
    std::string_view suffix;   // the header's extra title text
    bool automated_only;       // only parameters with timeline keys
    bool always_unpadded;      // Content_Padding_Y 0 even without tabs
    bool gap_before_untabbed;  // an empty cell before the first row of a node without tabs
};

// Draws the active node's rows in one pass: header, then per tab the parameters that survive the
// automation and search tests, then an empty message or a closing gap.
void single_node_view(qui::Context& ctx, Parameters_Options* options, std::string& search,
                      const Single_Node_View& view) {
    qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);
    qui::push_layout(ctx, qui::layout_next(ctx));
    // This exit comes before the colour and the view head are pushed, so the layout is the only
    // thing to undo here. Anything pushed earlier would need its own pop in this branch.
    if (no_active_node_header(ctx, options)) {
        qui::pop_layout(ctx);
        return;
    }
    // Reached only when no_active_node_header returned false; from here on options, graph and node
    // are used without further checks.
    graph::Node* node = find_node(*options->graph, options->graph->active_node_id);
    Views_Scratch& work = scratch();

    graph::Text_List& tabs = work.tabs;
    tabs.clear();
    node->vtable->get_tabs(node, tabs);
    const bool has_tabs = !tabs.empty();

    qui::push_color(ctx, qui::Color_Id::Dynamic_Accent, node_color(ctx, options, *node));
    // Tabs alone are enough to drop the padding; a node without tabs keeps it unless the view asks
    // otherwise.
    const bool unpadded = has_tabs || view.always_unpadded;
    qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);  // the view fills the rest
    View_Head head = begin_view_head(ctx, view.automated_only ? "#timeline_only" : "#filtered", qui::SQUARE,
                                     unpadded ? Rows_Padding::Unpadded_Inside : Rows_Padding::Padded);
    node_header(ctx, options, node, view.suffix);
    begin_view_rows(ctx, head);

    bool any = false;
    // A node without tabs still gets one pass, with an empty tab name, so both cases share the
    // loop body.
    const size_t tab_count = has_tabs ? tabs.size() : 1;
    for (size_t t = 0; t < tab_count; ++t) {
        const std::string_view tab = has_tabs ? tabs[t] : std::string_view();
        // The tab's position becomes part of the row ids, so a parameter that appears under two
        // tabs does not share widget state between them.
        if (has_tabs) qui::push_id_raw(ctx, qui::get_id_int(ctx, uint64_t(t)));
        bool tab_shown = false;
        // Only the item list is reset per tab; the tab list must stay untouched because the
        // current tab name is a view into it.
        work.items.clear();
        node->vtable->get_parameters(node, tab, work.items);
        for (std::string_view item : work.items) {
            const int64_t index = item_index(*node, item);
            if (index < 0) continue;
            if (view.automated_only && !node->parameter_automation.contains(index)) continue;
            qui::Search_Match match;
            // An empty search keeps the row with no highlight ranges, without calling the matcher.
            if (search.empty())
                match.matched = true;
            else
                match = qui::search_match(graph::get_parameter_label(*node, index), search);
            if (!match.matched) continue;
            // The caption waits for the first surviving row, so a tab whose rows are all filtered
            // out leaves no trace.
            if (has_tabs && !tab_shown) {
                auto desc = node->info->tab_descriptions.find(tab);
                const std::string_view tooltip =
                    desc == node->info->tab_descriptions.end() ? std::string_view() : std::string_view(desc->second);
                subheader(ctx, tab, {}, tooltip, qui::DISABLED);
                tab_shown = true;
            }
            // At this point any is still false only for the first row, so the gap is added once.
            if (!has_tabs && !any && view.gap_before_untabbed) qui::layout_next(ctx);
            param_row(ctx, options, node, index, match.ranges, 0);
            any = true;
        }
        if (has_tabs) qui::pop_id(ctx);
    }

    if (!any) {
        // The timeline hint is only right when no search text is set: with one, keyed parameters
        // may exist and merely fail to match. The unfiltered view has no hint of its own and
        // reports an empty result in both cases.
        if (!search.empty() || !view.automated_only)
            no_search_results(ctx, search);
        else
            parameters_empty(ctx, "empty_keyframes", timeline_only_empty_text);
    } else {
        qui::layout_next(ctx);  // a gap under the last row
    }
    // Closes in reverse order of opening: the rows, then the accent colour, then the outer layout.
    end_view_rows(ctx, head);
    qui::pop_color(ctx);
    qui::pop_layout(ctx);
}

graph::Graph_Context* graph_of(Parameters_Options* options) { return options ? options->graph : nullptr; }

// One entry per node whose map `field` is not empty, in graph order.
template <class Map>
std::span<const Parameter_List_Entry> gather(Parameters_Options* options, Map graph::Node::*field) {
    std::vector<Parameter_List_Entry>& entries = scratch().entries;
    entries.clear();
    if (graph::Graph_Context* graph = graph_of(options))
        for (graph::Node* node : graph->nodes) {
            if (!node || (node->*field).empty()) continue;
            Parameter_List_Entry& entry = entries.emplace_back();
            entry.node = node;
            for (const auto& kv : node->*field) entry.params[kv.first] = true;
        }
    return entries;
}

// The component count of a generic value type: vectors of doubles have one
// per element, everything else one.
int component_count(graph::Type_Id type) {
    if (type == graph::type_of<std::array<double, 4>>()) return 4;
    if (type == graph::type_of<std::array<double, 3>>()) return 3;
    if (type == graph::type_of<std::array<double, 2>>()) return 2;
    return 1;
}

// Draws the label line with the first component, then one further line per remaining component. A
// vector of three doubles gives three lines, a bool or enum a single one.
void randomized_parameter(qui::Context& ctx, Parameters_Options* options, graph::Node* node, int64_t index) {
    const graph::Type_Id type = graph::get_parameter_generic_typeid(*node, index);
    const int n = component_count(type);
    std::span<const std::string> sublabels;
    // The sublabel column is 4 units wide, or 20 when the first sublabel has two or more
    // characters; that one decides for all components.
    int32_t w = 4;
    if (n > 1) {
        sublabels = graph::get_parameter_sublabels(*node, index);
        if (!sublabels.empty() && sublabels[0].size() >= 2) w = 20;
    }
    // Yields an empty text when there are fewer sublabels than components, which includes every
    // single-component parameter.
    auto sublabel_of = [&](int c) {
        return size_t(c) < sublabels.size() ? std::string_view(sublabels[size_t(c)]) : std::string_view();
    };

    // The label gives up what the sublabel column gains: with w at 20 it gets -16 extra, with w at
    // 4 it gets 0, so the cells after them keep their place.
    param_row_cycler_and_label(ctx, options, node, index, {}, 4 - w, 0);
    set_bounds_window(ctx, node, index);
    // The cycler may have switched randomisation off in this frame.
    if (!node->parameter_randomization.contains(index)) return;

    // These two kinds have a value widget and buttons but no random range slider; the 4-unit cell
    // in front stays blank.
    if (type == graph::type_of<bool>() || type == graph::type_of<graph::Parameter_Enum>()) {
        const int32_t value_w = type == graph::type_of<bool>() ? 16 : 272;
        qui::layout(ctx, {Unit(4), Unit(value_w), Unit(44)}, {}, false);
        qui::layout_next(ctx);
        component_widget(ctx, node, index, 0);
        reroll_and_reset_buttons(ctx, node, index, 0);
        return;
    }
    // Any other single-component type ends here with just its cycler and label.
    if (type != graph::type_of<double>() && n == 1) return;

    qui::layout(ctx, {Unit(w), Unit(210), Unit(130), Unit(44)}, {}, false);
    // The further components' lines start below the label column, their
    // cells under the first line's: the label column narrows in a narrow
    // panel, so the lead is measured rather than fixed.
    const int32_t sublabel_x = qui::layout_peek(ctx).x;
    sublabel(ctx, sublabel_of(0));
    component_random_range_slider(ctx, node, index, 0);
    component_widget(ctx, node, index, 0);
    reroll_and_reset_buttons(ctx, node, index, 0);
    for (int c = 1; c < n; ++c) {
        // Component 0 is drawn directly under the parameter's id; the later ones need a scope of
        // their own to keep their widgets apart.
        qui::push_id_raw(ctx, qui::get_id_int(ctx, uint64_t(c)));
        // Spacing is taken off because the layout adds it after the lead cell. With the sublabel
        // at 140, the body at 20 and a spacing of 4, the lead is 116, and 20 + 116 + 4 lands on
        // 140 again. The minimum of 1 keeps the negated width below zero, since a width of 0 means
        // filling the rest.
        const int32_t lead = std::max(1, sublabel_x - qui::current_layout(ctx).body.x -
                                             ctx.style.size(qui::Size_Id::Spacing_X));
        qui::layout(ctx, {Unit(-lead), Unit(w), Unit(210), Unit(130), Unit(44)}, {}, true);
        qui::layout_next(ctx);
        sublabel(ctx, sublabel_of(c));
        component_random_range_slider(ctx, node, index, c);
        component_widget(ctx, node, index, c);
        reroll_and_reset_buttons(ctx, node, index, c);
        qui::pop_id(ctx);
    }
}

}  // namespace

void parameters_filtered(qui::Context& ctx, Parameters_Options* options, std::string& search) {
    single_node_view(ctx, options, search,
                     {.suffix = {}, .automated_only = false, .always_unpadded = false, .gap_before_untabbed = false});
}

void parameters_timeline_only(qui::Context& ctx, Parameters_Options* options, std::string& search) {
    single_node_view(ctx, options, search,
                     {.suffix = "(Timeline Parameters)", .automated_only = true, .always_unpadded = true,
                      .gap_before_untabbed = true});
}

// Clearing happens after the list has been drawn from its entries, so the rows disappear with the
// next call.
void parameters_favorites(qui::Context& ctx, Parameters_Options* options, std::string& search) {
    const auto entries = gather(options, &graph::Node::parameter_favorites);
    if (parameters_list(ctx, options, "Favorites", "star", entries, "empty_favorites", favorites_empty_text, search))
        if (graph::Graph_Context* graph = graph_of(options))
            for (graph::Node* node : graph->nodes)
                if (node) node->parameter_favorites.clear();
}

void parameters_timeline(qui::Context& ctx, Parameters_Options* options, std::string& search) {
    const auto entries = gather(options, &graph::Node::parameter_automation);
    // Automation is removed through the graph function for each node, where the favourites list
    // simply clears its map.
    if (parameters_list(ctx, options, "Timeline", "keyframed", entries, "empty_keyframes", timeline_empty_text, search))
        if (graph::Graph_Context* graph = graph_of(options))
            for (graph::Node* node : graph->nodes)
                if (node) graph::remove_all_automation(*node);
}

void parameters_randomized(qui::Context& ctx, Parameters_Options* options) {
    Parameters_List list = begin_parameters_list(ctx, "Randomized", "node_header_random", Unit(107));
    bool any = false;
    if (graph::Graph_Context* graph = graph_of(options))
        for (graph::Node* node : graph->nodes) {
            if (!node || !node->info || node->parameter_randomization.empty()) continue;
            any = true;
            qui::push_color(ctx, qui::Color_Id::Dynamic_Accent, node_color(ctx, options, *node));
            qui::push_id_ptr(ctx, node);
            node_subheader(ctx, options, node);
            // Walks the indices rather than the map, which gives rows in index order and stays
            // valid when a row's cycler removes its own entry while being drawn.
            for (int64_t i = 0; i < node->info->parameter_count; ++i) {
                if (!node->parameter_randomization.contains(i)) continue;
                qui::push_id_raw(ctx, qui::get_id_int(ctx, uint64_t(i)));
                randomized_parameter(ctx, options, node, i);
                qui::pop_id(ctx);
            }
            qui::pop_id(ctx);
            qui::pop_color(ctx);
        }
    if (!any) parameters_empty(ctx, "empty_random", randomized_empty_text);
    // With nothing randomised the caption is empty.
    const std::string_view randomize = any ? std::string_view("Randomize All") : std::string_view();
    // The result is a set of flags, so the left click is masked out before the shortcut is
    // performed by name.
    if (end_parameters_list(ctx, list, randomize, "param_update", qui::HAND_CURSOR | qui::NO_TRUNCATE) & qui::LEFT_CLICK)
        qui::perform_shortcut(ctx, "randomize-parameters");
}

}  // namespace pyrelith::node_details
