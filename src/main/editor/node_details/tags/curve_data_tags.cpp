/*
 * Draws two special rows of the Node Details panel: a node's editable curve, and a modulator's
 * output with the parameters it drives. For a curve, the tag text is resolved to an index, and the
 * editor, the flips and the presets then change that curve in place. For a modulator, the output
 * function is sampled over a time window, each component is scaled on its own for its graph, and
 * the reached parameters follow in sorted order, grouped under one header per target node, with an
 * editable modulation range and a disabled current value.
 */
#include "main/editor/node_details/tags/curve_data_tags.hpp"

#include "graph/automation.hpp"
#include "graph/modulation.hpp"
#include "graph/node.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "main/editor/node_details/parameter_lists.hpp"
#include "main/editor/node_details/parameter_row.hpp"
#include "main/editor/node_details/value_widgets.hpp"
#include "qui/composite/curve_editor.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/graphs.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/tooltips.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace pyrelith::node_details {

using qui::Unit;

namespace {

constexpr qui::Widget_Flags icon_button_flags = 0x8201;

// The curve index of a "#curve_data<i>" tag, when i is a curve of the node.
std::optional<size_t> curve_index(const graph::Node& node, std::string_view tag) {
    constexpr std::string_view prefix = "#curve_data";
    if (!tag.starts_with(prefix) || node.curve_datas.empty()) return std::nullopt;
    const std::string_view digits = tag.substr(prefix.size());
    // A curve has one spelling: "#curve_data1" is taken, "#curve_data01" and a bare "#curve_data"
    // are not. The check after the parse refuses trailing characters, overflow and an index past
    // the last curve.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    size_t index = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (ec != std::errc() || end != digits.data() + digits.size() || index >= node.curve_datas.size())
        return std::nullopt;
    return index;
}

qui_renderer::Color node_color(const qui::Context& ctx, const Parameters_Options* options, const graph::Node& node) {
    if (options && options->node_ui_registry)
        return qui_graph_nodes::get_node_color(ctx, options->node_ui_registry->node_ui_info, node);
    return ctx.style.color(qui::Color_Id::Text);
}

struct Preset_Button {
    std::string_view label, icon;
    graph::Curve_Preset preset;
};
// The labels double as widget ids, so they must differ from one another.
constexpr Preset_Button preset_buttons[] = {
    {"##On", "curve_align_up", graph::Curve_Preset::All_on},
    {"##Off", "curve_align_down", graph::Curve_Preset::All_off},
    {"##Up", "curve_grow_right", graph::Curve_Preset::Ramp_up},
    {"##Down", "curve_grow_left", graph::Curve_Preset::Ramp_down},
    {"##UpDown", "curve_middle_up", graph::Curve_Preset::Ramp_up_down},
    {"##DownUp", "curve_middle_down", graph::Curve_Preset::Ramp_down_up},
};

}  // namespace

void flip_curve_horizontal(curve::Key_List& keys) {
    for (auto& key : keys) {
        // A key at 0.25 with handle times -0.1 and 0.2 goes to 0.75 with -0.2 and 0.1: the handles
        // change sides, and the sign change points them outwards again.
        key->position = 1 - key->position;
        std::swap(key->tangents[0], key->tangents[1]);
        key->tangents[0].delta_time = -key->tangents[0].delta_time;
        key->tangents[1].delta_time = -key->tangents[1].delta_time;
    }
    // Mirrored positions run backwards: reversing keeps the list in the
    // order evaluation and the editor rely on, and automatic handles then
    // follow their new neighbours.
    std::reverse(keys.begin(), keys.end());
    curve::auto_clamp_required_keys(keys);
}

void flip_curve_vertical(curve::Key_List& keys) {
    for (auto& key : keys) {
        // A value of 0.2 becomes 0.8, and a handle that rose by 0.1 falls by 0.1. Times stay as
        // they are, so the keys need neither reversing nor a swap of handles.
        key->value = 1 - key->value;
        key->tangents[0].delta_value = -key->tangents[0].delta_value;
        key->tangents[1].delta_value = -key->tangents[1].delta_value;
    }
}

void curve_data_tag(qui::Context& ctx, Parameters_Options* options, graph::Node* node, std::string_view tag) {
    if (!node) return;
    const std::optional<size_t> index = curve_index(*node, tag);
    if (!index) return;
    graph::Curve_Data& data = node->curve_datas[*index];

    parameter_label(ctx, data.label);
    qui::layout(ctx, {}, {Unit(130)}, false);
    // The editor's own widgets move the last rect; the ticks go around its cell.
    const qui::Rect editor = qui::layout_peek(ctx);
    // Edits the node's own keys during the call; the tag serves as the id, which tells the curves
    // of one node apart.
    qui_curve_editor::curve_editor(ctx, tag, data.keys, node_color(ctx, options, *node));
    const qui::Marker_Axis axis{{0, 100}, "%.0f %%"};
    qui::marker_overlay(ctx, editor, axis, axis);

    qui::layout(ctx, {Unit(0)}, {Unit(6)}, true);
    qui::layout_next(ctx);

    // The first cell stays empty and indents the buttons. The other two allow 26 per button: 52
    // for the two flips and 156 for the six presets, so a seventh preset would need 182.
    qui::layout(ctx, {Unit(218), Unit(52), Unit(156)}, {Unit(qui::Size_Id::Height)}, true);
    qui::layout_next(ctx);
    // The button labels are the same for each curve; the tag in the id separates them.
    qui::push_id_string(ctx, tag);

    qui::begin_hgroup(ctx, 2);
    if (qui::button_icon(ctx, "##Flip H", "curve_flip_horizontal", icon_button_flags) & qui::LEFT_CLICK)
        flip_curve_horizontal(data.keys);
    qui::tooltip_text(ctx, "Flip Horizontally");
    if (qui::button_icon(ctx, "##Flip V", "curve_flip_vertical", icon_button_flags) & qui::LEFT_CLICK)
        flip_curve_vertical(data.keys);
    qui::tooltip_text(ctx, "Flip Vertically");
    qui::end_group(ctx);

    qui::begin_hgroup(ctx, int32_t(std::size(preset_buttons)));
    for (const Preset_Button& b : preset_buttons)
        if (qui::button_icon(ctx, b.label, b.icon, icon_button_flags) & qui::LEFT_CLICK)
            graph::modify_curve_preset(*node, *index, b.preset);
    qui::end_group(ctx);

    qui::pop_id(ctx);
}

// ---------------------------------------------------------------- modulator output

void modulator_output_samples(graph::Node& node, double play_position, Modulator_Samples& out) {
    const auto output = node.vtable ? node.vtable->modulator_output : nullptr;
    for (size_t k = 0; k < modulator_output_sample_count; ++k) {
        // The window starts at the play position and stops one step short of its end: k at half
        // the count lies half of modulator_output_seconds ahead. Without an output function the
        // samples are zeros.
        const double t =
            play_position + double(k) / double(modulator_output_sample_count) * modulator_output_seconds;
        const std::array<double, 3> v = output ? output(&node, t) : std::array<double, 3>{};
        // Stored component first, so that each component is one contiguous series for its graph.
        for (size_t c = 0; c < 3; ++c) out[c][k] = v[c];
    }
}

int modulator_linked_component_count(const graph::Node& node) {
    if (node.outputs.empty() || !node.outputs[0]) return 0;
    int n = 0;
    graph::for_each_effective_link(*node.outputs[0], [&](graph::Pin* pin) {
        // A pin that is not a parameter pin of its node counts as taking all three components; a
        // parameter pin counts as many as its parameter has.
        int count = 3;
        if (graph::Node* target = pin->parent) {
            for (const auto& [index, parameter_pin] : target->parameter_pins)
                if (parameter_pin == pin) {
                    count = graph::get_parameter_component_count(*target, index);
                    break;
                }
        }
        // The widest link decides: links to parameters of one and two components give 2, and the
        // third graph is then dimmed.
        n = std::max(n, count);
    });
    return n;
}

std::vector<std::pair<graph::Node*, int64_t>> sorted_modulated_parameters(graph::Node& node) {
    const std::set<std::pair<graph::Node*, int64_t>> reached = graph::get_modulated_parameters(node);
    std::vector<std::pair<graph::Node*, int64_t>> pairs(reached.begin(), reached.end());
    // The set is ordered by node address, which can differ from run to run. Height in the graph,
    // then id, then parameter index give a stable order and keep the parameters of a node
    // together.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        if (a.first->pos[1] != b.first->pos[1]) return a.first->pos[1] < b.first->pos[1];
        if (a.first->id != b.first->id) return a.first->id < b.first->id;
        return a.second < b.second;
    });
    return pairs;
}

namespace {

// The samples spread over the graph's -1..1 from their own lowest to
// highest value; a flat series lies on the middle line.
void auto_range(std::span<double> values) {
    // Samples 2, 3 and 4 become -1, 0 and 1. With no finite sample lo stays above hi, the test
    // below fails and the series turns to zeros; single samples that are not finite become 0 as
    // well.
    double lo = INFINITY, hi = -INFINITY;
    for (double v : values)
        if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    for (double& v : values) {
        if (!std::isfinite(v) || !(hi - lo > 1e-12))
            v = 0;
        else
            v = 2 * (v - lo) / (hi - lo) - 1;
    }
}

void modulated_component(qui::Context& ctx, graph::Node& target, int64_t index, int c) {
    const graph::Parameter_Info& info = graph::get_parameter_info(*target.info, index);
    const graph::Range bounds = graph::get_parameter_bounds(target, index);
    // A power of 0 stands for a linear scale.
    const double p = info.power == 0 ? 1 : info.power;
    const int numeric = graph::numeric_components(info.kind);

    if (numeric > 0) {
        // The interval is kept normalized; the slider works in the parameter's own units, so it is
        // converted for display and back on a change.
        const graph::Range interval = graph::get_component_modulation_bounds(target, index, c);
        std::array<double, 2> shown = {graph::unnormalize_f64(interval.lower, bounds, p),
                                       graph::unnormalize_f64(interval.upper, bounds, p)};
        const std::array<double, 2> before = shown;
        qui::range_slider(ctx, "#range", shown, info.unit, bounds.lower, bounds.upper, p, "%f");
        // Written back on a real change alone: the round trip through both conversions could
        // otherwise shift the stored interval a little in each frame.
        if (shown != before) {
            const auto clamp = [&](double v) { return std::clamp(v, bounds.lower, bounds.upper); };
            graph::set_component_modulation_bounds(target, index, c,
                                                   graph::normalize_f64(clamp(shown[0]), bounds, p),
                                                   graph::normalize_f64(clamp(shown[1]), bounds, p));
        }
        // The cast relies on numeric kinds being stored as consecutive doubles. The slider gets a
        // local copy and is disabled, so the parameter stays untouched.
        double value = static_cast<const double*>(graph::parameter_address(target, index))[c];
        qui::slider(ctx, "#value", value, info.unit, bounds.lower, bounds.upper, p, "%f", qui::DISABLED);
    } else if (info.kind == graph::Value_Kind::Bool) {
        qui::layout_next(ctx);  // no range for a switch
        bool value = *static_cast<const bool*>(graph::parameter_address(target, index));
        qui::checkbox(ctx, "##value", value, qui::DISABLED);
    } else if (info.kind == graph::Value_Kind::Enum) {
        qui::layout_next(ctx);
        const std::string text =
            graph::get_parameter_enum_string(target, index, graph::get_parameter_int(target, index));
        qui::dropdown_button(ctx, text, {}, true, qui::DISABLED);
    }
}

}  // namespace

void modulator_output_tag(qui::Context& ctx, Parameters_Options* options, graph::Node* node) {
    if (!node || !node->vtable || !node->vtable->modulator_output) return;

    // As a parameter row's: the label and three value cells narrow with the
    // panel (the graphs go under the label where they would not keep their
    // least beside it).
    qui::layout(ctx, {Unit(22), Unit(-fitted_label_width(ctx, 184, 0))}, {}, true);
    qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit());
    qui::layout_next(ctx);
    qui::pop_size(ctx);
    const qui::Rect signal = qui::layout_peek(ctx);
    qui::label_dotted(ctx, "Signal");
    // The label's cell is registered as a widget, and last_rect is set back to it, so that the
    // tooltip belongs to the label.
    qui::update_widget(ctx, qui::get_id_string(ctx, "#signal"), signal, 0);
    ctx.last_rect = signal;
    qui::tooltip_text(ctx, "Visual representation of modulators's raw output");
    value_cells_layout(ctx, 0, 3);

    // Kept between calls to spare the stack and refilled in full each time. The scaling below
    // works in place, so the raw values are gone afterwards.
    static thread_local Modulator_Samples samples;
    modulator_output_samples(*node, options ? options->time : 0, samples);
    const int n = modulator_linked_component_count(*node);

    static constexpr std::string_view sublabels[] = {"X", "Y", "Z"};
    for (int c = 0; c < 3; ++c) {
        sublabel(ctx, sublabels[c]);
        // The cell is taken, given a height of 45 scaled pixels and handed back for the graph.
        qui::Rect cell = qui::layout_next(ctx);
        cell.h = std::max<int32_t>(1, int32_t(std::lround(45 * ctx.style.scale)));
        qui::layout_push_next(ctx, cell);
        auto& series = samples[size_t(c)];
        auto_range(series);
        // Components that no link uses are dimmed; without links that is all three.
        if (c >= n) qui::push_color(ctx, qui::Color_Id::Text, ctx.style.color(qui::Color_Id::Dimmer));
        qui::line_graph_1d(ctx, series, 0, 0);
        if (c >= n) qui::pop_color(ctx);
    }

    const std::vector<std::pair<graph::Node*, int64_t>> pairs = sorted_modulated_parameters(*node);
    // Leaves before the column is begun, so its begin and end stay paired.
    if (pairs.empty()) return;

    qui::layout(ctx, {Unit(0)}, {Unit(qui::Size_Id::Height)}, true);
    qui::layout_begin_column(ctx, Unit(), Unit());
    const graph::Node* previous = nullptr;
    for (size_t i = 0; i < pairs.size(); ++i) {
        graph::Node* target = pairs[i].first;
        const int64_t index = pairs[i].second;
        qui::push_id_raw(ctx, qui::get_id_int(ctx, i));
        // One header per run of the same node, which works because the sort puts a node's
        // parameters next to each other.
        if (target != previous) {
            qui::layout(ctx, {Unit(0)}, {}, true);
            qui::push_color(ctx, qui::Color_Id::Background2, ctx.style.color(qui::Color_Id::Background));
            node_subheader(ctx, options, target);
            qui::pop_color(ctx);
            previous = target;
        }
        qui::push_color(ctx, qui::Color_Id::Dynamic_Accent, node_color(ctx, options, *target));
        qui::push_id_ptr(ctx, target);

        const graph::Parameter_Info& info = graph::get_parameter_info(*target->info, index);
        const int components = graph::get_parameter_component_count(*target, index);
        // Switches and enums get a single row, whatever their component count.
        const int m = graph::numeric_components(info.kind) > 0 ? components : 1;
        // Several sublabels need a cell of 20, otherwise 4 is enough. The label row is given the
        // difference, 4 - 20 = -16 or 0, so the range sliders begin at the same place in both
        // cases.
        const int32_t w = graph::get_parameter_sublabels(*target, index).size() > 1 ? 20 : 4;
        param_row_cycler_and_label(ctx, options, target, index, {}, 4 - w, 0);
        qui::layout(ctx, {Unit(w), Unit(272), Unit(130), Unit(44)}, {}, false);
        const auto labels = graph::get_parameter_sublabels(*target, index);
        for (int c = 0; c < std::min(m, 3); ++c) {
            qui::push_id_raw(ctx, qui::get_id_int(ctx, uint64_t(c)));
            if (c > 0) {
                // Further components skip the cells under the cycler and the label. 188 - w and w
                // add up to 188, which keeps the sliders in line for either width.
                qui::layout(ctx, {Unit(14), Unit(188 - w), Unit(w), Unit(272), Unit(130), Unit(44)}, {}, true);
                qui::layout_next(ctx);
                qui::layout_next(ctx);
            }
            sublabel(ctx, size_t(c) < labels.size() ? std::string_view(labels[size_t(c)]) : std::string_view{});
            modulated_component(ctx, *target, index, c);
            qui::pop_id(ctx);
        }
        qui::pop_id(ctx);
        qui::pop_color(ctx);
        qui::pop_id(ctx);
    }
    qui::layout_end_column(ctx);
    qui::layout(ctx, {Unit(0)}, {Unit(qui::Size_Id::Spacing_Y)}, true);
    qui::layout_next(ctx);
}

}  // namespace pyrelith::node_details
