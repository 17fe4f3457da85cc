/*
 * Lets the user edit, reset and apply the bounds of one parameter, redrawn each frame while its
 * popup is open. The window copies the current bounds into two locals, lets the rows and the reset
 * button change them, and hands them to the apply step at the end, where the node is written. The
 * warning is worked out before that step, so it describes the node as it stood before this frame's
 * edits. Both the warning and the reset measure against the default bounds in the parameter info,
 * not against the current override.
 */
#include "main/editor/node_details/bounds_window.hpp"

#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pyrelith::node_details {

using qui::Unit;

namespace {

bool usable_range(double lower, double upper) {
    return std::isfinite(lower) && std::isfinite(upper) && lower < upper;
}

// Into [lo, hi] when that is a range; otherwise left as it is.
double clamp_into(double v, graph::Range r) {
    // The negated test also catches a NaN bound, which compares false with everything. A NaN value
    // passes through the next line unchanged.
    if (!(r.lower <= r.upper)) return v;
    return std::min(std::max(v, r.lower), r.upper);
}

// Gives the number of doubles to read or write at the parameter's address. Other types yield 0, so
// the loops over the components do nothing for them.
int value_components(const graph::Node& node, int64_t index) {
    const graph::Type_Id generic = graph::get_parameter_generic_typeid(node, index);
    if (generic == graph::type_of<double>()) return 1;
    if (generic == graph::type_of<std::array<double, 2>>()) return 2;
    if (generic == graph::type_of<std::array<double, 3>>()) return 3;
    if (generic == graph::type_of<std::array<double, 4>>()) return 4;
    return 0;
}

bool value_inside(const graph::Node& node, int64_t index, graph::Range defaults) {
    const int n = value_components(node, index);
    const auto* values = static_cast<const double*>(graph::parameter_address(node, index));
    // Both ends count as inside. The test is negated so that a NaN component counts as outside,
    // and a parameter with no components counts as inside.
    for (int c = 0; c < n; ++c)
        if (!(defaults.lower <= values[c] && values[c] <= defaults.upper)) return false;
    return true;
}

bool key_outside(const graph::Node& node, int64_t index, graph::Range defaults, double exponent) {
    auto it = node.parameter_automation.find(index);
    if (it == node.parameter_automation.end()) return false;
    // Key values are fractions of the bounds now in force, so they must be unnormalized with those
    // and only then compared with the defaults.
    const graph::Range bounds = graph::get_parameter_bounds(node, index);
    for (const graph::Lane& lane : it->second.lanes)
        for (const auto& key : lane.keys) {
            // NaN is replaced first because std::clamp would let it through.
            const double t = std::clamp(std::isnan(key->value) ? 0.0 : key->value, 0.0, 1.0);
            const double v = graph::unnormalize_f64(t, bounds, exponent);
            if (v < defaults.lower || v > defaults.upper) return true;
        }
    return false;
}

void bound_row(qui::Context& ctx, std::string_view name, std::string_view id, std::string_view reset_id, double& bound,
               double default_bound, bool hard, graph::Range defaults, std::string_view unit) {
    qui::label(ctx, name, qui::Color_Id::Text_Dim);
    qui::number_box_f64(ctx, id, bound, unit, 0, 0, "%f", 0);
    // Runs before the reset flags are built, so they compare the value that is kept. With defaults
    // 0 to 100, a typed 150 becomes 100 here.
    if (hard) bound = clamp_into(bound, defaults);
    const qui::Widget_Flags reset_flags = qui::ALIGN_CENTER | qui::NO_HIGHLIGHT | qui::NO_BACKGROUND |
                                          qui::HAND_CURSOR | (bound == default_bound ? qui::DISABLED : 0);
    if (qui::button_icon(ctx, reset_id, "reset", reset_flags) & qui::LEFT_CLICK) bound = default_bound;
    char text[128];
    // The unit is a string_view and may lack a terminating null, so its length is passed, capped
    // at 32 bytes. snprintf cuts whatever exceeds the buffer.
    std::snprintf(text, sizeof text, "Default: %f %.*s", default_bound, int(std::min<size_t>(unit.size(), 32)),
                  unit.data());
    qui::label(ctx, text, qui::Color_Id::Text_Dim);
}

}  // namespace

void apply_parameter_bounds(graph::Node& node, int64_t param_idx, double lower, double upper) {
    const graph::Range defaults = graph::get_parameter_info(*node.info, param_idx).bounds;
    // Exact comparison works because a reset copies the default values themselves. With neither a
    // difference nor a stored override, both branches are skipped and the node stays untouched.
    if (lower != defaults.lower || upper != defaults.upper) {
        // Inverted, equal or non-finite bounds leave the previous override: a
        // slider over them would clamp with an inverted range or divide 0 by 0.
        if (usable_range(lower, upper)) graph::set_parameter_bounds_override(node, param_idx, true, lower, upper);
    } else if (node.bounds_overrides.contains(param_idx)) {
        // The value goes back inside the defaults; timeline keys are never
        // lost: the graph core widens the stored range to keep them, and the
        // override then stays.
        const int n = value_components(node, param_idx);
        auto* values = static_cast<double*>(graph::parameter_address(node, param_idx));
        // Each component is clamped by itself: with defaults 0 to 10, (12, -1, 5) becomes (10, 0,
        // 5).
        for (int c = 0; c < n; ++c) values[c] = clamp_into(values[c], defaults);
        const graph::Range stored =
            graph::set_parameter_bounds_override(node, param_idx, false, defaults.lower, defaults.upper);
        // The entry is erased only if the graph core really went back to the defaults; a wider
        // stored range must keep its entry.
        if (stored == defaults) node.bounds_overrides.erase(param_idx);
    }
}

void open_bounds_window(qui::Context& ctx) { qui::open_popup(ctx, bounds_window_label); }

std::string_view bounds_warning(const graph::Node& node, int64_t param_idx) {
    const graph::Parameter_Info& info = graph::get_parameter_info(*node.info, param_idx);
    // A power of 0 stands for no curve and is turned into an exponent of 1.
    const double exponent = info.power == 0 ? 1.0 : info.power;
    const bool inside = value_inside(node, param_idx, info.bounds);
    const bool keys_out = key_outside(node, param_idx, info.bounds, exponent);
    // Keys out with the value inside is tested first, so the next test can take it that both are
    // out. The results view string literals and stay valid after the return.
    if (keys_out && inside) return "Timeline keys are out of bounds; resetting the bounds will change these values.";
    if (keys_out)
        return "The Current parameter value and timeline keys are out of bounds; resetting the bounds will change "
               "these values.";
    if (!inside) return "The Current parameter value is out of bounds; resetting the bounds will change this value.";
    return {};
}

// Call it every frame in the id scope that opened the popup. While the window is closed it returns
// before touching the node; once open, the node must not be null.
void set_bounds_window(qui::Context& ctx, graph::Node* node, int64_t param_idx) {
    if (!qui::begin_window(ctx, bounds_window_label, {0, 0}, {0, 0}, qui::POPUP | qui::AUTO_SIZE | qui::NO_CREATE))
        return;
    const graph::Parameter_Info& info = graph::get_parameter_info(*node->info, param_idx);
    const graph::Range defaults = info.bounds;
    const graph::Range current = graph::get_parameter_bounds(*node, param_idx);
    double lower = current.lower, upper = current.upper;
    // Mode 1 holds both bounds within the defaults, 2 only the upper and 3 only the lower; other
    // modes leave both free.
    const int64_t mode = int64_t(info.bounds_mode);

    // The four columns match the four widgets that each row draws: name, number box, reset icon
    // and default text.
    qui::layout(ctx, {Unit(44), Unit(110), Unit(22), Unit(120)}, {}, true);
    bound_row(ctx, "Min:", "#lower", "reset_lower", lower, defaults.lower, mode == 1 || mode == 3, defaults, info.unit);
    bound_row(ctx, "Max:", "#upper", "reset_upper", upper, defaults.upper, mode == 1 || mode == 2, defaults, info.unit);

    qui::layout(ctx, {Unit(0)}, {Unit(1)}, true);
    qui::layout_next(ctx);
    qui::layout(ctx, {Unit(0), Unit(110)}, {Unit(32)}, true);

    const std::string_view warning = bounds_warning(*node, param_idx);
    if (warning.empty()) {
        // The empty cell must still be used up, or the reset button would move into the warning's
        // column.
        qui::layout_next(ctx);
    } else {
        qui::push_font(ctx, qui::Font_Id::Font, qui::style_font(ctx, qui::Font_Id::Font_Small));
        qui::layout_begin_column(ctx, Unit(), Unit());
        qui::layout(ctx, {Unit(20), Unit(0)}, {}, true);
        qui::icon(ctx, "attention_small");
        const qui::Rect cell = qui::layout_next(ctx);
        // Wrapped to the room each line is drawn in: a line wrapped to the
        // whole cell would be shortened with "..." inside its padding.
        const int32_t room = cell.w - 2 * ctx.style.size(qui::Size_Id::Padding_X);
        qui::format_to_lines(qui::style_font(ctx, qui::Font_Id::Font), warning, room, ctx.wrapped_lines);
        const int32_t line_h = qui::line_box_height(ctx, qui::Font_Id::Font);
        const qui_renderer::Color color = ctx.style.color(qui::Color_Id::Text);
        for (size_t i = 0; i < ctx.wrapped_lines.size(); ++i)
            qui::draw_widget_text_color(ctx, {cell.x, cell.y + int32_t(i) * line_h, cell.w, line_h},
                                        ctx.wrapped_lines[i], color, qui::Font_Id::Font, 0);
        qui::layout_end_column(ctx);
        qui::pop_font(ctx);
    }

    qui::push_font(ctx, qui::Font_Id::Font, qui::style_font(ctx, qui::Font_Id::Font_Bold));
    const bool at_defaults = lower == defaults.lower && upper == defaults.upper;
    // A click changes only the locals; the apply call below clamps the values and drops the
    // override in the same frame.
    if (qui::button(ctx, "Reset Bounds", {}, qui::ALIGN_CENTER | (at_defaults ? qui::DISABLED : 0)) & qui::LEFT_CLICK) {
        lower = defaults.lower;
        upper = defaults.upper;
    }
    qui::pop_font(ctx);

    apply_parameter_bounds(*node, param_idx, lower, upper);
    qui::end_window(ctx);
}

}  // namespace pyrelith::node_details
