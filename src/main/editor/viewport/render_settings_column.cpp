#include "main/editor/viewport/render_settings_column.hpp"

#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "graph/values.hpp"
#include "main/editor/node_details/value_widgets.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <array>

namespace pyrelith {

namespace {

using qui::Unit;

constexpr std::array<std::string_view, 10> common_rows = {
    "render.common.blend_mode",
    "render.common.emissive_alpha_mode",
    "render.common.invert_render_alpha",
    "render.common.shapes_rendering",
    "render.common.shapes_masking",
    "render.common.invert_shapes_alpha",
    "render.common.volume_occludes_particles",
    "render.common.particles_occlude_volume",
    "render.common.render_volume",
    "render.common.render_particles",
};

// How far a typed value may leave the bounds, by the parameter's bounds mode.
qui::Widget_Flags pass_limit_flags(graph::Bounds_Mode mode) {
    switch (mode) {
        case graph::Bounds_Mode::Soft: return qui::NO_MIN_CLAMP | qui::NO_MAX_CLAMP;
        case graph::Bounds_Mode::Hard_Upper: return qui::NO_MIN_CLAMP;
        case graph::Bounds_Mode::Hard_Lower: return qui::NO_MAX_CLAMP;
        default: return 0;
    }
}

// The letters a label or a value keeps at the least: fewer, and a row says
// nothing (a lone "...", a dropdown without its value).
constexpr int32_t few_letters = 4;

// The least a row's value cell needs: a few letters of an enumeration's
// names beside the dropdown's arrow, the box and a few letters of "Enabled".
// (A number shows its digits in any cell these leave it.)
int32_t least_value_cell(const qui::Context& ctx, const qui_renderer::Font* font, graph::Node& node, int64_t index,
                         int32_t row_h) {
    const int32_t pad = 2 * ctx.style.size(qui::Size_Id::Padding_X);
    const graph::Type_Id type = graph::get_parameter_generic_typeid(node, index);
    if (type == graph::type_of<graph::Parameter_Enum>()) {
        const auto& names = node_details::parameter_enum_names(node, index).views;
        int32_t widest = 0;
        for (std::string_view name : names) widest = std::max(widest, qui::few_letters_width(font, name, few_letters));
        return widest + pad + row_h;
    }
    if (type == graph::type_of<bool>())
        return ctx.style.size(qui::Size_Id::Checkbox_Size) + qui::few_letters_width(font, "Enabled", few_letters) + pad;
    return 0;
}

// Calls `row` with the parameter name of every row the column shows for
// `type`, in order.
template <class F>
void for_each_row_name(nodes::Capture_Type type, F&& row) {
    for (std::string_view name : common_rows) row(name);
    for (std::string_view name : nodes::node_render_render_parameter_names(type)) row(name);
}

// The least cells of the rows the column shows: the label's and the
// value's (each with its padding).
struct Least_Cells {
    int32_t label = 0, value = 0;
};
Least_Cells least_cells(qui::Context& ctx, graph::Node& node, nodes::Capture_Type type) {
    Least_Cells out;
    const qui_renderer::Font* font = qui::style_font(ctx, qui::Font_Id::Font_Small);
    if (!font || !node.info) return out;
    const int32_t pad = 2 * ctx.style.size(qui::Size_Id::Padding_X);
    const int32_t row_h = qui::unit_to_i32(ctx, Unit(20));
    for_each_row_name(type, [&](std::string_view name) {
        const auto it = node.info->parameter_name_map.find(name);
        if (it == node.info->parameter_name_map.end()) return;
        const int64_t index = it->second;
        out.label =
            std::max(out.label, qui::few_letters_width(font, graph::get_parameter_label(node, index), few_letters) + pad);
        out.value = std::max(out.value, least_value_cell(ctx, font, node, index, row_h));
    });
    return out;
}

// The value column's width in a row body `body` wide: its usual width
// while the labels keep half the row, else half the row; within that, each
// side keeps its least cell where the row has room for both.
int32_t value_width(const qui::Context& ctx, int32_t body, Least_Cells least) {
    int32_t w = std::min(qui::unit_to_i32(ctx, Unit(90)), std::max(1, body / 2));
    const int32_t most = body - ctx.style.size(qui::Size_Id::Spacing_X) - least.label;
    if (least.value <= most) w = std::clamp(w, least.value, most);
    return w;
}

}  // namespace

int32_t render_settings_least_width(qui::Context& ctx, nodes::Node_Render& node) {
    const Least_Cells least = least_cells(ctx, node, node.preview_capture_type);
    if (least.label == 0) return 0;
    // The labels and the values at their least, a gap between them, the
    // column's padding on both sides and its scroll bar.
    return least.label + ctx.style.size(qui::Size_Id::Spacing_X) + least.value +
           2 * qui::unit_to_i32(ctx, Unit(10)) + ctx.style.size(qui::Size_Id::Scrollbar_Size);
}

void render_settings_row_names(nodes::Capture_Type type, std::vector<std::string_view>& out) {
    out.clear();
    for_each_row_name(type, [&](std::string_view name) { out.push_back(name); });
}

qui::Widget_Result parameter_row_by_name(qui::Context& ctx, graph::Node& node, std::string_view name) {
    if (!node.info) return 0;
    const auto it = node.info->parameter_name_map.find(name);
    if (it == node.info->parameter_name_map.end()) return 0;
    const int64_t index = it->second;
    const graph::Parameter_Info& info = graph::get_parameter_info(*node.info, index);

    qui::push_color(ctx, qui::Color_Id::Text, ctx.style.color(qui::Color_Id::Text_Dim));
    qui::label_dotted(ctx, graph::get_parameter_label(node, index));
    qui::pop_color(ctx);

    void* field = reinterpret_cast<char*>(&node) + info.offset;
    const graph::Type_Id type = graph::get_parameter_generic_typeid(node, index);
    const graph::Range bounds = graph::get_parameter_bounds(node, index);
    qui::push_id_ptr(ctx, field);
    qui::Widget_Result result = 0;
    if (type == graph::type_of<graph::Parameter_Enum>()) {
        int64_t value = graph::get_parameter_int(node, index);
        result = qui::dropdown(ctx, "#value", value, node_details::parameter_enum_names(node, index).views);
        graph::set_parameter_int(node, index, value);
    } else if (type == graph::type_of<bool>()) {
        result = qui::checkbox(ctx, "Enabled", *static_cast<bool*>(field));
    } else if (type == graph::type_of<double>() &&
               (info.type == graph::type_of<double>() || info.type == graph::type_of<graph::Integer>())) {
        // An Integer parameter is a double in a one-field struct.
        double* number = info.type == graph::type_of<double>() ? static_cast<double*>(field)
                                                                : &static_cast<graph::Integer*>(field)->value;
        result = qui::slider(ctx, "#number", *number, info.unit, bounds.lower, bounds.upper,
                             info.power, "%f", pass_limit_flags(info.bounds_mode));
        if (result & (qui::CHANGED | qui::SUBMITTED)) *number = graph::hold_to_limits(info, *number);
    } else {
        qui::draw_widget_text_color(ctx, qui::layout_next(ctx), "???", ctx.style.color(qui::Color_Id::Text),
                                    qui::Font_Id::Font, 0);
    }
    qui::pop_id(ctx);
    return result;
}

void ui_render_settings_column(qui::Context& ctx, nodes::Node_Render& node) {
    qui::push_size(ctx, qui::Size_Id::Content_Padding_X, Unit(10));
    qui::push_size(ctx, qui::Size_Id::Content_Padding_Y, Unit(10));
    qui::begin_panel(ctx, "#render_settings", 0);
    qui::pop_size(ctx, 2);
    qui::draw_rect(ctx, {0, 0, 100000, 100000}, ctx.style.color(qui::Color_Id::Background3));
    qui::push_font(ctx, qui::Font_Id::Font, qui::style_font(ctx, qui::Font_Id::Font_Small));
    // The value column gives way to the labels in a narrow column: each
    // keeps at least half, so neither runs into the other.
    const int32_t value_w =
        value_width(ctx, qui::current_layout(ctx).body.w, least_cells(ctx, node, node.preview_capture_type));
    qui::layout(ctx, {Unit(0), Unit(-value_w)}, {Unit(20)});
    for_each_row_name(node.preview_capture_type, [&](std::string_view name) { parameter_row_by_name(ctx, node, name); });
    qui::pop_font(ctx);
    qui::end_panel(ctx, 0);
}

}  // namespace pyrelith
