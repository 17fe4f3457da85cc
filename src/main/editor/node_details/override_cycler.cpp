/*
 * Shows which override drives a parameter and changes it for one or several nodes at once. The
 * button takes its look from the first node and packs a click into a change, which is applied at
 * once or, when it would cost timeline keys, parked in the editor operations while a dialog asks.
 * The dialog's answer picks the parked change up again and applies it through the same function as
 * an unasked click. Node pointers live only within a call; across the dialog the nodes are held by
 * id.
 */
#include "main/editor/node_details/override_cycler.hpp"

#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/modulation.hpp"
#include "graph/parameters.hpp"
#include "main/editor/editor_operations.hpp"
#include "main/project/project.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/onboarding/tour.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/tooltips.hpp"

#include <algorithm>
#include <array>

namespace pyrelith::node_details {

using qui::Unit;

namespace {

struct Override_Look {
    std::string_view icon, line;
};
// Indexed by the numeric value of graph::Parameter_Override, which cycler_button casts to an
// integer, so the order here has to follow that enum. The tooltip also counts on the randomize
// entry being last.
constexpr std::array<Override_Look, 4> looks{{
    {"circle", "No Override"},
    {"keyframe_active", "Timeline Override"},
    {"node_graph", "Pin Override"},
    {"param_random", "Randomize Override"},
}};

bool shift_held(uint32_t modifiers) {
    qui::Modifiers set;
    set.bits = modifiers;
    return set.has(qui::Modifier_Key::Shift);
}

// The fullest lane counts, not the sum: lanes with 1, 3 and 0 keys give 3, and two lanes with one
// key each give 1. Without automation on the parameter the result is 0.
size_t most_keys_in_a_lane(const graph::Node& node, int64_t index) {
    auto it = node.parameter_automation.find(index);
    if (it == node.parameter_automation.end()) return 0;
    size_t most = 0;
    for (const graph::Lane& lane : it->second.lanes) most = std::max(most, lane.keys.size());
    return most;
}

// `current` must be the override the parameter has right now, as it picks the matching removal;
// with no override nothing happens.
void remove_override(graph::Node& node, int64_t index, graph::Parameter_Override current) {
    switch (current) {
    case graph::Parameter_Override::Automation: graph::remove_parameter_automation(node, index); break;
    case graph::Parameter_Override::Pin: graph::remove_parameter_pin(node, index); break;
    case graph::Parameter_Override::Randomization: graph::remove_parameter_randomization(node, index); break;
    default: break;
    }
}

void answer_switch_from_timeline(pyrelith::Editor_Operations& ops, int64_t button) {
    // Taken out and cleared before the button is looked at, so that "Cancel" drops the change too
    // and no later answer can find it.
    Pending_Cycler_Change pending = std::move(ops.pending_cycler_change());
    ops.pending_cycler_change() = {};
    pyrelith::Project* project = ops.project();
    // Button 0 is "Continue", the first label given to show_dialog.
    if (button != 0 || !project || !project->graph) return;
    Cycler_Change change{.nodes = {}, .param_idx = pending.param_idx, .result = pending.result,
                         .modifiers = pending.modifiers, .time = pending.time, .add_key = pending.add_key};
    // Ids are looked up in the graph as it is now: a node deleted while the dialog was open is
    // left out, and the others keep their order, which matters because the first one is the
    // reference in cycler_perform.
    for (uint64_t id : pending.node_ids)
        for (graph::Node* node : project->graph->nodes)
            if (node && node->id == id) change.nodes.push_back(node);
    // Not through cycler_perform_change, which would find the same keys still there and ask again.
    cycler_perform(change);
}

}  // namespace

std::string_view override_icon(int64_t override_kind) {
    return override_kind >= 0 && override_kind < 4 ? looks[size_t(override_kind)].icon : looks[0].icon;
}
std::string_view override_line(int64_t override_kind) {
    return override_kind >= 0 && override_kind < 4 ? looks[size_t(override_kind)].line : looks[0].line;
}

void cycler_tooltip_body(qui::Context& ctx) {
    // The cells are as wide as their lines in the tooltip's font, so no line
    // is cut short at any UI scale.
    constexpr std::string_view head = "Cycles the override state for this parameter:";
    constexpr std::string_view shift_line = "Shift+Click to activate";
    const qui_renderer::Font* font = qui::style_font(ctx, qui::Font_Id::Font);
    const int32_t pad = 2 * ctx.style.size(qui::Size_Id::Padding_X);
    const auto width_of = [&](std::string_view t) { return (font ? qui::text_width_font(t, font) : 0) + pad; };
    int32_t lines_w = width_of(shift_line);
    for (const Override_Look& look : looks) lines_w = std::max(lines_w, width_of(look.line));
    const int32_t icon_w = qui::unit_to_i32(ctx, Unit(20));
    // Wide enough for the heading or for icon, gap and longest line together, whichever is more:
    // 20 + 4 + 150 against a heading of 200 gives 200.
    const int32_t whole =
        std::max(width_of(head), icon_w + ctx.style.size(qui::Size_Id::Spacing_X) + lines_w);
    const Unit row_h(14);
    const Unit head_row[] = {Unit(-whole)};
    const Unit icon_rows[] = {Unit(-icon_w), Unit(-lines_w)};
    const Unit heights[] = {row_h};
    qui::layout(ctx, head_row, heights, true);
    qui::label(ctx, head);
    qui::layout(ctx, icon_rows, heights, true);
    // One layout call serves all three rows, each pass taking an icon cell and then a text cell.
    // The fourth look goes below the divider because it is reached with Shift.
    for (size_t i = 0; i < 3; ++i) {
        qui::draw_widget_icon_state(ctx, qui::layout_next(ctx), looks[i].icon, qui::Icon_State::Normal);
        qui::label(ctx, looks[i].line, qui::Color_Id::Text);
    }
    qui::layout(ctx, {Unit(0)}, {Unit(4)}, true);
    const qui::Rect divider_row = qui::layout_next(ctx);
    const int32_t thickness = ctx.style.size(qui::Size_Id::Divider);
    qui::draw_rect(ctx, {divider_row.x, divider_row.y + (divider_row.h - thickness) / 2, divider_row.w, thickness},
                   ctx.style.color(qui::Color_Id::Dimmer));
    qui::layout(ctx, icon_rows, heights, true);
    qui::draw_widget_icon_state(ctx, qui::layout_next(ctx), looks[3].icon, qui::Icon_State::Normal);
    qui::label(ctx, looks[3].line, qui::Color_Id::Text);
    // Skips the icon cell, so that the Shift hint stands under the text column.
    qui::layout_next(ctx);
    qui::label(ctx, shift_line, qui::Color_Id::Text_Dim);
}

void cycler_perform(const Cycler_Change& change) {
    if (change.nodes.empty()) return;
    const int64_t index = change.param_idx;
    const graph::Parameter_Override first = graph::get_parameter_override(*change.nodes.front(), index);
    // Settled before the loop, which alters the very overrides compared here. With one node on the
    // timeline and one without an override, the first click only clears both; the next finds them
    // equal and cycles them together.
    const bool mixed = std::any_of(change.nodes.begin(), change.nodes.end(), [&](const graph::Node* n) {
        return graph::get_parameter_override(*n, index) != first;
    });
    for (graph::Node* node : change.nodes) {
        // Parameters without a normalised form take no override at all.
        if (!graph::parameter_takes_normalized_values(*node, index)) continue;
        const graph::Parameter_Override current = graph::get_parameter_override(*node, index);
        // Shift comes before the mixed case, so nodes that differ all end up randomized in one
        // click. The old override is removed first, even when it already is a randomization.
        if (shift_held(change.modifiers)) {
            remove_override(*node, index, current);
            graph::add_parameter_randomization(*node, index);
        } else if (mixed) {
            remove_override(*node, index, current);
        } else {
            graph::cycle_parameter_override(*node, index, (change.result & qui::RIGHT_CLICK) != 0);
        }
        // Read again, since `current` is from before the change: the key is added only where the
        // parameter has ended up on the timeline.
        if (change.add_key && graph::get_parameter_override(*node, index) == graph::Parameter_Override::Automation)
            graph::commit_current_parameter_value_to_automation(*node, index, -1, change.time);
    }
}

void cycler_perform_change(Parameters_Options* options, const Cycler_Change& change) {
    // One node with two keys in a lane is enough to ask for the whole selection; a single key per
    // lane goes without a question.
    const bool asks = std::any_of(change.nodes.begin(), change.nodes.end(), [&](const graph::Node* n) {
        return most_keys_in_a_lane(*n, change.param_idx) >= 2;
    });
    if (!asks) {
        cycler_perform(change);
        return;
    }
    // Keys would be erased: nothing happens without a dialog to confirm it.
    if (!options || !options->ops) return;
    // Stored before the dialog opens, because the answer function is given only the operations and
    // the button and reads the rest from here.
    Pending_Cycler_Change& pending = options->ops->pending_cycler_change();
    pending = {.node_ids = {}, .param_idx = change.param_idx, .result = change.result,
               .modifiers = change.modifiers, .time = change.time, .add_key = change.add_key};
    for (const graph::Node* n : change.nodes) pending.node_ids.push_back(n->id);
    options->ops->show_dialog(
        "Switch From Timeline Override", "Are you sure you want to switch this parameter from timeline override?",
        "Switching from timeline override will erase all the keys on the timeline for this parameter.",
        "popup_warning", {"Continue", "Cancel"}, answer_switch_from_timeline, 1);
}

qui::Widget_Result cycler_button(qui::Context& ctx, Parameters_Options* options, std::span<graph::Node* const> nodes,
                                 int64_t param_idx) {
    if (nodes.empty() || !graph::parameter_takes_normalized_values(*nodes.front(), param_idx)) {
        // The cell is used up even without a button, so that the next widget of the row keeps its
        // place.
        qui::layout_next(ctx);
        return 0;
    }
    const int64_t kind = int64_t(graph::get_parameter_override(*nodes.front(), param_idx));
    const qui::Widget_Result result =
        qui::button_icon(ctx, "###cycle", override_icon(kind), qui::NO_BACKGROUND | qui::HAND_CURSOR);
    if (options && options->onboarding)
        qui_onboarding::add_rect_rect(*options->onboarding, "node_details/first_cycle_button", ctx.last_rect, true);
    const bool shown = qui::tooltip(ctx);
    if (shown) cycler_tooltip_body(ctx);
    qui::deferred_end_tooltip(ctx, shown);
    if (result & (qui::LEFT_CLICK | qui::RIGHT_CLICK)) {
        // The nodes are copied out of the caller's span. Without options the time is 0, which is
        // never used because `add_key` is then false.
        Cycler_Change change{.nodes = {nodes.begin(), nodes.end()}, .param_idx = param_idx, .result = result,
                             .modifiers = ctx.io.modifiers.bits, .time = options ? options->time : 0,
                             .add_key = options && options->add_key_on_timeline_override};
        cycler_perform_change(options, change);
    }
    return result;
}

}  // namespace pyrelith::node_details
