#include "main/editor/node_details/value_widgets.hpp"

#include "graph/automation.hpp"
#include "graph/links.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "main/project/preferences.hpp"
#include "main/project/text_owners.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/colorpicker.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/text_edit.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>

namespace pyrelith::node_details {

using qui::Unit;

namespace {

struct Builtin_Preset {
    std::string_view name;
    int64_t width, height;
};
constexpr std::array<Builtin_Preset, 3> builtin_presets{{
    {"720p", 1280, 720},
    {"1080p", 1920, 1080},
    {"4k", 3840, 2160},
}};

// The image-dimension editor's naming state, shared by every such widget:
// starting to name a preset in one row shows the text box in all of them.
bool naming = false;
bool init_naming = false;
std::string label_string;

// A rounded size as a whole number; sizes that are not finite or do not fit
// count as 0 so they never match a preset nor reach a stored one.
int64_t whole(double v) {
    const double r = std::round(v);
    if (!std::isfinite(r) || std::fabs(r) >= 9.0e18) return 0;
    return int64_t(r);
}

// The parameter pin is linked to something that yields a value: links that
// end at a reroute with nothing behind it do not count.
bool driven_by_pin(graph::Node& node, int64_t index) {
    if (graph::get_parameter_override(node, index) != graph::Parameter_Override::Pin) return false;
    auto it = node.parameter_pins.find(index);
    if (it == node.parameter_pins.end() || !it->second) return false;
    for (graph::Pin* link : it->second->raw_links)
        if (graph::resolve_link(link, false)) return true;
    return false;
}

template <size_t N>
qui::Widget_Result component_sliders(qui::Context& ctx, double* values, std::span<const std::string> sublabels,
                                     std::string_view unit, graph::Range bounds, double exponent, const char* format,
                                     qui::Widget_Flags flags) {
    static constexpr std::array<std::string_view, 4> ids{"#x", "#y", "#z", "#w"};
    qui::Widget_Result result = 0;
    for (size_t c = 0; c < N; ++c) {
        sublabel(ctx, c < sublabels.size() ? std::string_view(sublabels[c]) : std::string_view());
        result |= qui::slider(ctx, ids[c], values[c], unit, bounds.lower, bounds.upper, exponent, format, flags);
    }
    return result;
}

// The size preset cell after the W and H values: 100 scaled pixels, wider
// when "Custom" with the dropdown's arrow and the add button needs it.
int32_t preset_cell_width(qui::Context& ctx) {
    const int32_t h = ctx.style.size(qui::Size_Id::Height);
    const int32_t custom = qui::text_width_font("Custom", qui::style_font(ctx, qui::Font_Id::Font)) +
                           2 * ctx.style.size(qui::Size_Id::Padding_X) + 2 * h;
    return std::max(qui::unit_to_i32(ctx, Unit(100)), custom);
}

qui::Widget_Result image_dimensions_widget(qui::Context& ctx, Parameters_Options* options, graph::Image_Dimensions& size,
                                           std::string_view unit, graph::Range bounds, double exponent,
                                           qui::Widget_Flags flags) {
    qui::Widget_Result result = 0;
    sublabel(ctx, "W");
    result |= qui::slider(ctx, "#w", size.width.value, unit, bounds.lower, bounds.upper, exponent, "%.0f", flags);
    sublabel(ctx, "H");
    result |= qui::slider(ctx, "#h", size.height.value, unit, bounds.lower, bounds.upper, exponent, "%.0f", flags);

    const int32_t cell_w = preset_cell_width(ctx);
    qui::layout(ctx, {Unit(-cell_w)}, {}, false);
    auto* presets = options ? options->image_dimension_presets : nullptr;
    const Image_Dimension_Label shown = image_dimension_label(size.width.value, size.height.value, presets);
    const int64_t w = whole(size.width.value), h = whole(size.height.value);

    if (naming) {
        if (init_naming) label_string = "Custom";
        const uint64_t id = qui::get_id_ptr(ctx, &label_string);
        const qui::Widget_Result r = qui::textbox(ctx, label_string, {}, 0, qui::name_max_bytes);
        if (init_naming) {
            ctx.active_id = id;
            ctx.updated_active = true;
        } else if (ctx.active_id != id) {
            naming = false;
        }
        if ((r & qui::SUBMITTED) && presets) presets->push_back({label_string, w, h});
        init_naming = false;
        return result;
    }

    qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit());
    qui::layout_begin_column(ctx, Unit(), Unit());
    if (shown.custom)
        qui::layout(ctx, {Unit(-(cell_w - ctx.style.size(qui::Size_Id::Height))), Unit(0)}, {}, true);
    else
        qui::layout(ctx, {Unit(0)}, {}, true);
    if (qui::dropdown_button(ctx, shown.label, {}, true, qui::HAND_CURSOR) & (qui::LEFT_CLICK | qui::SUBMITTED))
        qui::open_dropdown_menu(ctx, "#resolution_preset_dropdown");
    if (qui::dropdown_menu(ctx, "#resolution_preset_dropdown")) {
        qui::layout(ctx, {Unit(130)}, {}, true);
        for (const Builtin_Preset& p : builtin_presets) {
            if (qui::menu_item(ctx, p.name, {}, {}, qui::SQUARE | qui::HAND_CURSOR) & qui::LEFT_CLICK) {
                size.width.value = double(p.width);
                size.height.value = double(p.height);
                result |= qui::LEFT_CLICK;
            }
        }
        if (presets) {
            qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit());
            qui::layout(ctx, {Unit(0), Unit(26)}, {}, true);
            size_t marked = presets->size();
            for (size_t i = 0; i < presets->size(); ++i) {
                qui::push_id_raw(ctx, qui::get_id_int(ctx, i));
                const pyrelith::Image_Dimension_Preset& p = (*presets)[i];
                if (qui::menu_item(ctx, p.name, {}, {}, qui::SQUARE | qui::HAND_CURSOR) & qui::LEFT_CLICK) {
                    size.width.value = double(p.width);
                    size.height.value = double(p.height);
                    result |= qui::LEFT_CLICK;
                    if (!ctx.window_stack.empty()) ctx.window_stack.back()->open = false;
                }
                if (qui::button(ctx, "##delete_preset", "delete", qui::SQUARE | qui::HAND_CURSOR) &
                    qui::LEFT_CLICK) {
                    if (!ctx.window_stack.empty()) ctx.window_stack.back()->open = false;
                    marked = i;
                }
                qui::pop_id(ctx);
            }
            qui::pop_size(ctx);
            if (marked < presets->size()) presets->erase(presets->begin() + std::ptrdiff_t(marked));
        }
        qui::end_menu(ctx);
    }
    if (shown.custom &&
        (qui::button(ctx, "##add_custom_resolution", "add_button", qui::NO_BACKGROUND | qui::HAND_CURSOR) &
         qui::LEFT_CLICK)) {
        naming = true;
        init_naming = true;
    }
    qui::layout_end_column(ctx);
    qui::pop_size(ctx);
    return result;
}

}  // namespace

qui::Widget_Flags bounds_mode_flags(int64_t bounds_mode) {
    switch (bounds_mode) {
    case 0: return qui::NO_MIN_CLAMP | qui::NO_MAX_CLAMP;
    case 2: return qui::NO_MIN_CLAMP;
    case 3: return qui::NO_MAX_CLAMP;
    default: return 0;
    }
}

Image_Dimension_Label image_dimension_label(double width, double height,
                                            const std::vector<pyrelith::Image_Dimension_Preset>* presets) {
    const int64_t w = whole(width), h = whole(height);
    Image_Dimension_Label out{"Custom", true};
    for (const Builtin_Preset& p : builtin_presets)
        if (p.width == w && p.height == h) out = {p.name, false};
    if (presets)
        for (const pyrelith::Image_Dimension_Preset& p : *presets)
            if (p.width == w && p.height == h) out = {p.name, false};
    return out;
}

const Enum_Names& parameter_enum_names(const graph::Node& node, int64_t param_idx) {
    static std::map<std::pair<const void*, int64_t>, Enum_Names> cache;
    const auto [it, added] = cache.try_emplace({node.info, param_idx});
    if (added) {
        it->second.strings = graph::get_parameter_enum_strings(node, param_idx);
        it->second.views.assign(it->second.strings.begin(), it->second.strings.end());
    }
    return it->second;
}

qui::Widget_Result enum_dropdown(qui::Context& ctx, graph::Node* node, int64_t param_idx, qui::Widget_Flags flags) {
    int64_t value = graph::get_parameter_int(*node, param_idx);
    const qui::Widget_Result r =
        qui::dropdown(ctx, "#value", value, parameter_enum_names(*node, param_idx).views, flags | qui::HAND_CURSOR);
    graph::set_parameter_int(*node, param_idx, value);
    return r;
}

qui::Widget_Result enum_selector(qui::Context& ctx, graph::Node* node, int64_t param_idx) {
    int64_t value = graph::get_parameter_int(*node, param_idx);
    const std::vector<std::string>& strings = parameter_enum_names(*node, param_idx).strings;
    qui::Widget_Result result = 0;
    qui::begin_hgroup(ctx, int32_t(strings.size()));
    const int64_t current = value;
    for (size_t i = 0; i < strings.size(); ++i) {
        const qui::Color_Id fill = int64_t(i) == current ? qui::Color_Id::Widget_Selected : qui::Color_Id::Widget;
        qui::push_color(ctx, qui::Color_Id::Widget, ctx.style.color(fill));
        // Keyed under the row's scope: a bare position would give every
        // selector with the same choices the same buttons.
        qui::push_id_raw(ctx, qui::get_id_int(ctx, i));
        const qui::Widget_Result r =
            qui::button(ctx, strings[i], {}, qui::ALIGN_CENTER | qui::SQUARE | qui::HAND_CURSOR);
        qui::pop_id(ctx);
        qui::pop_color(ctx);
        if (r & qui::LEFT_CLICK) value = int64_t(i);
        result |= r;
    }
    qui::end_group(ctx);
    graph::set_parameter_int(*node, param_idx, value);
    return result;
}

namespace {

int32_t scaled_px(const qui::Context& ctx, int32_t px) { return qui::unit_to_i32(ctx, Unit(px)); }

// The least a label column of `width` scaled pixels narrows to: 96 scaled
// pixels, in a narrow panel two fifths of it, never below a name's least.
int32_t label_floor(qui::Context& ctx, int32_t width) {
    const int32_t fifths = qui::current_layout(ctx).body.w * 2 / 5;
    return std::min(scaled_px(ctx, width), std::max(qui::least_name_width(ctx), std::min(scaled_px(ctx, 96), fifths)));
}

}  // namespace

int32_t fitted_width(qui::Context& ctx, int32_t width, int32_t trailing) {
    const qui::Layout& l = qui::current_layout(ctx);
    const int32_t spacing = ctx.style.size(qui::Size_Id::Spacing_X);
    const int32_t room = l.body.w - l.position[0] - spacing - scaled_px(ctx, trailing);
    return std::clamp(room, std::min(scaled_px(ctx, width), qui::least_value_width(ctx)), scaled_px(ctx, width));
}

int32_t fitted_label_width(qui::Context& ctx, int32_t width, int32_t trailing) {
    const qui::Layout& l = qui::current_layout(ctx);
    const int32_t spacing = ctx.style.size(qui::Size_Id::Spacing_X);
    // The cycler cell, then the label, then the value cells at their least
    // and the trailing cell, each followed by the spacing.
    const int32_t after = 4 * scaled_px(ctx, 4) + 4 * qui::least_value_width(ctx) + 8 * spacing +
                          scaled_px(ctx, trailing);
    const int32_t room = l.body.w - scaled_px(ctx, 22) - 2 * spacing - after;
    return std::clamp(room, label_floor(ctx, width), scaled_px(ctx, width));
}

int value_pairs(const graph::Node& node, int64_t param_idx) {
    const graph::Type_Id type = graph::get_parameter_info(*node.info, param_idx).type;
    if (type == graph::type_of<std::array<double, 3>>() || type == graph::type_of<std::array<graph::Integer, 3>>())
        return 3;
    if (type == graph::type_of<std::array<double, 4>>() || type == graph::type_of<std::array<graph::Integer, 4>>())
        return 4;
    return 2;
}

int value_count(const graph::Node& node, int64_t param_idx) {
    const graph::Type_Id type = graph::get_parameter_info(*node.info, param_idx).type;
    if (type == graph::type_of<std::array<double, 2>>() || type == graph::type_of<std::array<graph::Integer, 2>>() ||
        type == graph::type_of<graph::Image_Dimensions>())
        return 2;
    // A row of buttons, one a choice, each keeping its first letters.
    const graph::Parameter_Info& info = graph::get_parameter_info(*node.info, param_idx);
    if (info.kind == graph::Value_Kind::Enum && info.enum_selector)
        return int(std::clamp<size_t>(parameter_enum_names(node, param_idx).strings.size(), 1, 4));
    return value_pairs(node, param_idx) == 2 ? 1 : value_pairs(node, param_idx);
}

namespace {

// The least of one value cell where `values` values fill `pairs` pairs: a
// value's least for one a pair; where the values span the cells (one value
// over two pairs: a value cell, a sub-label cell and a value cell; a row
// of choices) their share of the span.
int32_t least_cell(qui::Context& ctx, int pairs, int values) {
    const int32_t least = qui::least_value_width(ctx);
    if (values == pairs) return least;
    const int32_t between = scaled_px(ctx, 4) + 2 * ctx.style.size(qui::Size_Id::Spacing_X);
    return std::max(1, (values * least - (pairs - 1) * between + pairs - 1) / pairs);
}

}  // namespace

bool values_beside_name(qui::Context& ctx, int pairs, int32_t trailing, int values) {
    const int32_t spacing = ctx.style.size(qui::Size_Id::Spacing_X);
    pairs = std::clamp(pairs, 1, 4);
    const int32_t cells = pairs * (scaled_px(ctx, 4) + least_cell(ctx, pairs, values > 0 ? values : pairs) + 2 * spacing);
    return scaled_px(ctx, 22) + 2 * spacing + label_floor(ctx, 184) + cells + trailing <=
           qui::current_layout(ctx).body.w;
}

void value_cells_layout(qui::Context& ctx, int32_t trailing, int pairs, bool below_name, int values) {
    const qui::Layout& l = qui::current_layout(ctx);
    const int32_t spacing = ctx.style.size(qui::Size_Id::Spacing_X);
    const int32_t sub = scaled_px(ctx, 4);
    pairs = std::clamp(pairs, 1, 4);
    const int32_t least = least_cell(ctx, pairs, values > 0 ? values : pairs);
    // The pairs the row uses, each cell followed by the spacing, then the
    // trailing cell; on a line of their own under the name where they would
    // not keep their least beside it.
    const int32_t pair = sub + 2 * spacing;
    const int32_t cells = trailing + pairs * pair;
    const bool below = l.position[0] > 0 && (below_name || l.body.w - l.position[0] - cells < pairs * least);
    const int32_t start = below ? 0 : l.position[0];
    // Values of a pair each (a vector's components, each after its
    // sub-label) that one line cannot hold at their least go on as many
    // lines as they need, whole pairs to a line; values spanning the pairs
    // stay on one line.
    const int per_line = values > 0 ? pairs : std::clamp((l.body.w - start) / (pair + least), 1, pairs);
    const int32_t line = l.body.w - start - per_line * pair;
    // The trailing cells go on after them (the next line) where the values
    // would not keep their least before them; and the values never pass
    // the line's end, where they would break apart.
    const int32_t room = line - trailing < per_line * least ? line : line - trailing;
    const int32_t value = std::clamp(std::clamp(room / per_line, least, std::max(least, scaled_px(ctx, 126))), 1,
                                     std::max(1, line / per_line));
    const Unit cycle[] = {Unit(-sub), Unit(-value), Unit(-sub), Unit(-value),
                          Unit(-sub), Unit(-value), Unit(-sub), Unit(-value)};
    qui::layout(ctx, std::span<const Unit>(cycle, size_t(2 * per_line)), {}, below);
}

qui::Widget_Result param_widget(qui::Context& ctx, Parameters_Options* options, graph::Node* node, int64_t param_idx,
                                qui::Widget_Flags flags, bool below_name, bool buttons_follow) {
    const graph::Parameter_Info& info = graph::get_parameter_info(*node->info, param_idx);
    void* field = graph::parameter_address(*node, param_idx);
    const graph::Type_Id type = info.type;
    const graph::Range bounds = graph::get_parameter_bounds(*node, param_idx);
    const double exponent = info.power == 0 ? 1.0 : info.power;
    const std::string_view unit = info.unit;

    if (driven_by_pin(*node, param_idx)) flags |= qui::DISABLED;
    if (options && options->viewport_widget_id != 0 && ctx.active_id == options->viewport_widget_id)
        flags |= qui::NO_MIN_CLAMP | qui::NO_MAX_CLAMP;
    const qui::Widget_Flags row_flags = flags;
    const qui::Widget_Flags slider_flags = row_flags | bounds_mode_flags(int64_t(info.bounds_mode));

    // The pairs of cells the widget takes: one per component of a vector,
    // two for everything else (a skipped cell and three spanned); the image
    // size adds its preset dropdown after them.
    const int pairs = value_pairs(*node, param_idx);
    int32_t trailing = buttons_follow ? scaled_px(ctx, 66) : 0;
    if (type == graph::type_of<graph::Image_Dimensions>())
        trailing += preset_cell_width(ctx) + ctx.style.size(qui::Size_Id::Spacing_X);
    // Components (one value a pair, after its sub-label) may go on more
    // lines; a value or a row of choices spanning the pairs does not.
    const int values = value_count(*node, param_idx);
    const bool components = values == pairs && info.kind != graph::Value_Kind::Enum;
    value_cells_layout(ctx, trailing, pairs, below_name, components ? 0 : values);
    const qui::Rect first = qui::layout_peek(ctx);
    const auto sublabels = graph::get_parameter_sublabels(*node, param_idx);

    auto skip_span = [&] {
        qui::layout_next(ctx);
        qui::layout_span(ctx, 3);
    };

    qui::Widget_Result result = 0;
    using graph::type_of;
    if (type == type_of<double>()) {
        skip_span();
        result = qui::slider(ctx, "#value", *static_cast<double*>(field), unit, bounds.lower, bounds.upper, exponent,
                             "%f", slider_flags);
    } else if (type == type_of<graph::Integer>()) {
        skip_span();
        result = qui::slider(ctx, "#value", static_cast<graph::Integer*>(field)->value, unit, bounds.lower,
                             bounds.upper, exponent, "%.0f", slider_flags);
    } else if (type == type_of<bool>()) {
        qui::layout_next(ctx);
        qui::layout(ctx, {Unit(16)}, {}, false);
        result = qui::checkbox(ctx, "##checkbox", *static_cast<bool*>(field), qui::HAND_CURSOR);
    } else if (type == type_of<std::string>()) {
        qui::layout_next(ctx);
        qui::layout(ctx, {Unit(-fitted_width(ctx, 448, 66))}, {}, false);
        const qui::Text_Owner_Scope owner(ctx, uint64_t(Project_Text::Text_Parameter), node->id, uint64_t(param_idx));
        result = qui::textbox(ctx, *static_cast<std::string*>(field), {});
    } else if (type == type_of<std::array<double, 2>>()) {
        result = component_sliders<2>(ctx, static_cast<double*>(field), sublabels, unit, bounds, exponent, "%f",
                                      slider_flags);
    } else if (type == type_of<std::array<double, 3>>()) {
        result = component_sliders<3>(ctx, static_cast<double*>(field), sublabels, unit, bounds, exponent, "%f",
                                      slider_flags);
    } else if (type == type_of<std::array<double, 4>>()) {
        result = component_sliders<4>(ctx, static_cast<double*>(field), sublabels, unit, bounds, exponent, "%f",
                                      slider_flags);
    } else if (type == type_of<std::array<graph::Integer, 2>>()) {
        result = component_sliders<2>(ctx, &static_cast<graph::Integer*>(field)->value, sublabels, unit, bounds,
                                      exponent, "%.0f", slider_flags);
    } else if (type == type_of<std::array<graph::Integer, 3>>()) {
        result = component_sliders<3>(ctx, &static_cast<graph::Integer*>(field)->value, sublabels, unit, bounds,
                                      exponent, "%.0f", slider_flags);
    } else if (type == type_of<std::array<graph::Integer, 4>>()) {
        result = component_sliders<4>(ctx, &static_cast<graph::Integer*>(field)->value, sublabels, unit, bounds,
                                      exponent, "%.0f", slider_flags);
    } else if (type == type_of<graph::Min_Max_Int>() || type == type_of<graph::Min_Max_Float>()) {
        skip_span();
        std::array<double, 2> range;
        std::memcpy(range.data(), field, sizeof range);
        result = qui::range_slider(ctx, "#range", range, unit, bounds.lower, bounds.upper, exponent,
                                   type == type_of<graph::Min_Max_Int>() ? "%.0f" : "%f", slider_flags);
        std::memcpy(field, range.data(), sizeof range);
    } else if (type == type_of<graph::Color_Rgb>() || type == type_of<graph::Color_Rgb_Gradient>()) {
        qui::layout_next(ctx);
        qui::layout(ctx, {Unit(qui::Size_Id::Height)}, {}, false);
        std::array<double, 3> rgb;
        std::memcpy(rgb.data(), field, sizeof rgb);
        result = qui::color_picker_button(ctx, "#color", rgb, options ? options->color_picker : nullptr);
        std::memcpy(field, rgb.data(), sizeof rgb);
    } else if (type == type_of<graph::Color_Rgba>() || type == type_of<graph::Color_Rgba_Gradient>()) {
        qui::layout_next(ctx);
        qui::layout(ctx, {Unit(-2 * ctx.style.size(qui::Size_Id::Height))}, {}, false);
        qui::Rgba rgba;
        std::memcpy(rgba.data(), field, sizeof rgba);
        result = qui::color_picker_button4(ctx, "#color", rgba, options ? options->color_picker : nullptr,
                                           qui::HAND_CURSOR);
        std::memcpy(field, rgba.data(), sizeof rgba);
    } else if (type == type_of<graph::Image_Dimensions>()) {
        result = image_dimensions_widget(ctx, options, *static_cast<graph::Image_Dimensions*>(field), unit, bounds,
                                         exponent, slider_flags);
    } else if (info.kind == graph::Value_Kind::Enum) {
        skip_span();
        result = info.enum_selector ? enum_selector(ctx, node, param_idx) : enum_dropdown(ctx, node, param_idx, slider_flags);
    } else {
        // Bool arrays, flag sets and anything else without a widget of its own.
        skip_span();
        char text[160];
        std::snprintf(text, sizeof text, "%s not yet implemented...", type ? type->name.c_str() : "(none)");
        qui::label(ctx, text, qui::Color_Id::Text);
        result = 0;
    }

    if (row_flags & qui::DISABLED) {
        // A value driven through the graph still opens the row's menu on a right click.
        const qui::Rect last = ctx.last_rect;
        // Over every line the values took.
        const qui::Rect area{first.x, first.y, std::max(0, last.x + last.w - first.x),
                             std::max(first.h, last.y + last.h - first.y)};
        result = qui::update_widget(ctx, qui::get_id_string(ctx, "#dummy_for_ctx_menu"), area, 0);
    }
    if (result & qui::RIGHT_CLICK) qui::open_popup(ctx, "#context_menu");
    // Whatever the bounds let through, a typed value stays inside the limits
    // (a solver count a frame can afford).
    if (result & (qui::SUBMITTED | qui::CHANGED)) graph::hold_parameter_to_limits(*node, param_idx);
    if ((result & (qui::LEFT_CLICK | qui::SUBMITTED | qui::CHANGED)) && options && options->autokey)
        graph::check_and_commit_current_parameter_value_to_automation(*node, param_idx, options->time);
    return result;
}

}  // namespace pyrelith::node_details
