/*
 * Draws one lane of the timeline: label, loop mode, value cell and curve-editor toggle on the
 * left, and the keys along time on the right. ui_timeline_lane runs once per component and expects
 * the parameter to have an automation already. Its value cell gathers the lane's selected keys for
 * selected_keys_cell, or falls back to current_value_cell when there are none. Lanes shown on the
 * curve editor are appended to the timeline context's curve_editor_lanes, which the caller empties
 * before the rows are drawn. Lists and strings come from a scratch shared by the rows, so they
 * hold only until the next use.
 */
#include "main/editor/timeline/timeline.hpp"

#include "graph/automation.hpp"
#include "graph/parameters.hpp"
#include "graph/types.hpp"
#include "main/editor/node_details/multi_edit.hpp"
#include "main/editor/timeline/lane_rows.hpp"
#include "main/project/project.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <charconv>
#include <cmath>

namespace pyrelith {

namespace {

using qui::Unit;

bool is_vector(graph::Value_Kind kind) { return graph::numeric_components(kind) >= 2; }

// Bounds the value cell's slider may be typed past: the description's clamp
// setting names the bounds that hold.
qui::Widget_Flags clamp_flags(graph::Bounds_Mode mode) {
    // The flags lift a clamp rather than set one, so the names read inverted: Hard_Upper keeps the
    // upper bound by dropping the lower clamp. Modes not listed drop both, which leaves the bounds
    // as the slider's range only.
    switch (mode) {
    case graph::Bounds_Mode::Hard: return 0;
    case graph::Bounds_Mode::Hard_Upper: return qui::NO_MIN_CLAMP;
    case graph::Bounds_Mode::Hard_Lower: return qui::NO_MAX_CLAMP;
    default: return qui::NO_MIN_CLAMP | qui::NO_MAX_CLAMP;
    }
}

const char* loop_mode_icon(curve::Key_Loop_Mode mode) {
    switch (mode) {
    case curve::Key_Loop_Mode::Loop: return "loop_mode_loop";
    case curve::Key_Loop_Mode::Ping_Pong: return "loop_mode_ping_pong";
    default: return "loop_mode_play_once";
    }
}

// The text a key's value stands for, as the "Multi" menu lists it.
void key_value_text(const graph::Node& node, int64_t param_idx, double normalized, std::string& out) {
    // The stored value is normalized and is converted first, so the text shows what the parameter
    // would hold. A bool reads as true from 0.5 up, and an enum index drops its fraction. Numbers
    // use the shortest form that reads back to the same double, which fits easily in 64
    // characters, so two different numbers do not share a text.
    const graph::Parameter_Info& info = node.info->parameters[size_t(param_idx)];
    out.clear();
    const double v = key_value_to_parameter_value(node, param_idx, normalized);
    switch (info.kind) {
    case graph::Value_Kind::Bool: out = v >= 0.5 ? "true" : "false"; return;
    case graph::Value_Kind::Enum: out = graph::get_parameter_enum_string(node, param_idx, int64_t(v)); return;
    default: {
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.assign(buf, r.ptr);
        out += ' ';
        out += info.unit;
        return;
    }
    }
}

// The cell edits the parameter itself when no key of the lane is selected.
void current_value_cell(qui::Context& ctx, const Project& project, graph::Node& node, int64_t param_idx,
                        int64_t component) {
    const graph::Parameter_Info& info = node.info->parameters[size_t(param_idx)];
    qui::push_color(ctx, qui::Color_Id::Widget, with_alpha(ctx.style.color(qui::Color_Id::Dynamic_Accent), 0.07));
    qui::push_id_raw(ctx, qui::get_id_int(ctx, uint64_t(component)));
    qui::Widget_Result r = 0;
    // An untyped address into the node: the kind decides whether it is read as a bool or as
    // doubles, so a new kind needs its own case before this pointer is cast.
    void* field = graph::parameter_address(node, param_idx);
    switch (info.kind) {
    case graph::Value_Kind::Bool: r = qui::checkbox(ctx, "Enabled", *static_cast<bool*>(field), qui::HAND_CURSOR); break;
    case graph::Value_Kind::Enum: {
        // Enumeration fields are 8 to 64 bits wide: read and write them
        // through the accessors, never as a 64-bit word.
        const std::vector<std::string> names = graph::get_parameter_enum_strings(node, param_idx);
        // These are views into names, which has to stay alive until the dropdown has been drawn.
        std::vector<std::string_view> items(names.begin(), names.end());
        // At least 1, so that the clamps below keep a valid range of 0 to 0 when the enumeration
        // has no names.
        const int64_t count = std::max<int64_t>(1, int64_t(items.size()));
        const int64_t raw = graph::get_parameter_int(node, param_idx);
        // With three names and a raw value of 7 the dropdown shows entry 2. Drawing it leaves the
        // 7 in the field; submitting entry 2 writes it, because 2 differs from 7 although it
        // equals the entry shown.
        const int64_t stored = std::clamp<int64_t>(raw, 0, count - 1);
        int64_t chosen = stored;
        r = qui::dropdown(ctx, "#value", chosen, items);
        chosen = std::clamp<int64_t>(chosen, 0, count - 1);
        // Written only when the user picks a value the field does not hold
        // (also the one shown for a field out of range).
        if (chosen != stored || ((r & qui::SUBMITTED) && chosen != raw)) {
            graph::set_parameter_int(node, param_idx, chosen);
            r |= qui::CHANGED;
        } else {
            // Drops the dropdown's own change flag when nothing was written, so that the commit at
            // the end does not run for an unchanged value.
            r &= qui::Widget_Result(~qui::CHANGED);
        }
        break;
    }
    default: {
        if (graph::numeric_components(info.kind) == 0) {
            // A kind without numeric components has no editor here, but its cell is still consumed
            // so that the columns after it stay in place.
            qui::layout_next(ctx);
            break;
        }
        // A vector's components lie next to each other as doubles, so the component index is an
        // offset from the field's address. Other numeric kinds use the first double.
        double* value = static_cast<double*>(field) + (is_vector(info.kind) ? component : 0);
        const graph::Range b = graph::get_parameter_bounds(node, param_idx);
        r = qui::slider(ctx, "#number", *value, info.unit, b.lower, b.upper, info.power == 0 ? 1 : info.power, "%f",
                        clamp_flags(info.bounds_mode));
        break;
    }
    }
    qui::pop_id(ctx);
    qui::pop_color(ctx);
    // An edit is passed on to the automation at the play position, for this component alone. That
    // is skipped while the project plays, when the position moves on its own.
    if ((r & qui::CHANGED) && !project.playing)
        graph::commit_current_parameter_value_to_automation(node, param_idx, int(component), project.play_position);
}

// Needs at least one key, as keys[0] is read throughout. Keys that agree exactly share one value
// widget; otherwise a menu lists their different values and sets all of them to the one picked.
void selected_keys_cell(qui::Context& ctx, Timeline_Context& tc, graph::Node& node, int64_t param_idx,
                        int64_t component, std::span<curve::Key* const> keys) {
    bool same = true;
    for (const curve::Key* k : keys) same = same && k->value == keys[0]->value;
    if (same) {
        // The widget edits the first key only, and the loop after it copies the result to the
        // others. Since all values were equal, the copy changes nothing in a frame without an
        // edit.
        ui_timeline_key_value_widget(ctx, node, param_idx, component, *keys[0], 0);
        for (curve::Key* k : keys) k->value = keys[0]->value;
        return;
    }
    node_details::multi_dropdown_button(ctx, "#multi_dropdown");
    qui::push_color(ctx, qui::Color_Id::Background, ctx.style.color(qui::Color_Id::Widget));
    const bool open = qui::dropdown_menu(ctx, "#multi_dropdown");
    qui::pop_color(ctx);
    if (!open) return;
    qui::label(ctx, "Sel All To...", qui::Color_Id::Text_Dim);
    std::string& text = tc.lanes_scratch.text;
    std::vector<std::string>& listed = tc.lanes_scratch.menu_texts;
    listed.clear();
    // NaN marks that nothing was picked. The choice is applied after the loop, because changing
    // the keys inside it would alter the texts of the entries still to be listed.
    double chosen = NAN;
    for (curve::Key* k : keys) {
        key_value_text(node, param_idx, k->value, text);
        // Entries are merged by text, and the first key with a text supplies the value. Two bool
        // keys that convert to 0.6 and 0.9 give one "true" entry, which sets the keys to the first
        // one's stored value.
        if (std::find(listed.begin(), listed.end(), text) != listed.end()) continue;
        listed.push_back(text);
        qui::push_id_raw(ctx, qui::get_id_int(ctx, key_id(k)));
        if (qui::menu_item(ctx, text) & qui::LEFT_CLICK) chosen = k->value;
        qui::pop_id(ctx);
    }
    qui::end_menu(ctx);
    if (!std::isnan(chosen))
        for (curve::Key* k : keys) k->value = chosen;
}

}  // namespace

qui::Rect get_lane_rect(const qui::Context& ctx, const Timeline_Context& tc, qui::Rect row) {
    // Measured from the clip rather than from the row, so that indented rows get the same left
    // edge for time. With a clip at x 100, 800 wide, and a 200 pixel name column, the lane starts
    // at 300 and is 600 wide.
    const qui::Rect clip = ctx.clip_stack.empty() ? row : ctx.clip_stack.back();
    const int32_t name_w = lane_px(ctx, tc.name_column_width);
    return {clip.x + name_w, row.y, clip.w - name_w, row.h};
}

void ui_timeline_lane(qui::Context& ctx, Timeline_View& view, graph::Node& node, int64_t param_idx,
                      int64_t component, std::span<const std::string_view> component_labels,
                      std::span<const qui::Search_Range> label_match) {
    Timeline_Context& tc = view.timeline;
    // at() throws when the parameter has no automation, and the component is not checked against
    // the lanes, so callers pass only indices they got from the node.
    graph::Lane& lane = node.parameter_automation.at(param_idx).lanes[size_t(component)];
    const graph::Parameter_Info& info = node.info->parameters[size_t(param_idx)];
    const qui::Io& io = ctx.io;
    const double s = ctx.style.scale;

    const qui::Rect row = qui::layout_peek(ctx);
    // Keeps the fixed widget names below, such as "#loop_mode", apart between the components of
    // one parameter.
    qui::push_id_raw(ctx, qui::get_id_int(ctx, uint64_t(component)));
    qui::layout_begin_column(ctx, Unit(), Unit());
    qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit());
    // Five columns: label, loop button, value, a gap and the visibility toggle. Each block below
    // has to consume exactly one, also when it draws nothing, or the later ones shift left.
    qui::layout(ctx, {Unit(0), Unit(24), Unit(80), Unit(20), Unit(20)}, {}, true);

    // Label.
    {
        const std::string_view text = size_t(component) < component_labels.size()
                                          ? component_labels[size_t(component)]
                                          : graph::get_parameter_label(node, param_idx);
        const qui::Rect cell = qui::layout_peek(ctx);
        qui::push_color(ctx, qui::Color_Id::Text, ctx.style.color(qui::Color_Id::Text_Dim));
        qui::draw_widget_text_highlight(ctx, cell, text, label_match, 0);
        qui::pop_color(ctx);
        const qui::Widget label = qui::widget(ctx, text, 0);
        // Only components of a vector have this menu. For a scalar the lane is the whole parameter
        // row, and parameter_row opens the parameter's menu on a right click instead.
        if ((label.result & qui::RIGHT_CLICK) && is_vector(info.kind)) qui::open_popup(ctx, "#component_context_menu");
        if (qui::begin_window(ctx, "#component_context_menu", {}, {}, qui::menu_window_flags)) {
            qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit());
            qui::layout(ctx, {Unit(qui::Size_Id::Width)}, {Unit(qui::Size_Id::Menu_Item_Height)}, true);
            if (qui::menu_item(ctx, "Select All Keys") & qui::LEFT_CLICK)
                ui_timeline_select_all_keys_for_param(tc.selection, node, param_idx, component);
            qui::pop_size(ctx);
            qui::end_window(ctx);
        }
    }

    // Loop mode.
    if (qui::button_icon(ctx, "#loop_mode_button", loop_mode_icon(lane.loop_mode),
                         qui::NO_BACKGROUND | qui::NO_HIGHLIGHT | qui::HAND_CURSOR) &
        qui::SUBMITTED)
        qui::toggle_dropdown_menu(ctx, "#loop_mode");
    if (qui::dropdown_menu(ctx, "#loop_mode")) {
        qui::layout(ctx, {Unit(100)}, {Unit(qui::Size_Id::Menu_Item_Height)}, true);
        if (qui::menu_item(ctx, "Play Once", {}, "loop_mode_play_once") & qui::LEFT_CLICK)
            lane.loop_mode = curve::Key_Loop_Mode::None;
        if (qui::menu_item(ctx, "Loop", {}, "loop_mode_loop") & qui::LEFT_CLICK)
            lane.loop_mode = curve::Key_Loop_Mode::Loop;
        if (qui::menu_item(ctx, "Ping Pong", {}, "loop_mode_ping_pong") & qui::LEFT_CLICK)
            lane.loop_mode = curve::Key_Loop_Mode::Ping_Pong;
        qui::end_menu(ctx);
    }

    // Value cell.
    {
        const qui::Rect cell = qui::layout_next(ctx);
        const int32_t inset = lane_px(ctx, 1);
        const qui::Rect inner{cell.x, cell.y + inset, cell.w, std::max(0, cell.h - 2 * inset)};
        qui::layout_push_next(ctx, inner);
        std::vector<curve::Key*>& selected = tc.lanes_scratch.lane_keys;
        selected.clear();
        for (const auto& k : lane.keys) {
            const Key_Id id = key_id(k.get());
            // A key counts as selected when either the live selection or the snapshot holds its
            // id. Ids are compared and not followed; the pointers collected come from the lane
            // itself.
            if (qui_selection::is_selected(tc.selection, id) || tc.selection_snapshot.contains(id))
                selected.push_back(k.get());
        }
        if (selected.empty())
            current_value_cell(ctx, view.project, node, param_idx, component);
        else
            selected_keys_cell(ctx, tc, node, param_idx, component, selected);
        if (tc.selected_key_lanes_prev.contains({&node, param_idx, component}))
            qui::draw_border_rounded(ctx, inner, with_alpha(ctx.style.color(qui::Color_Id::Accent), 0.4),
                                     ctx.style.size(qui::Size_Id::Corner_Radius), qui_renderer::All_Corners);
    }

    // The enable toggle that parameter_row draws for a scalar parameter lands on this gap.
    qui::layout_next(ctx);  // an empty column

    // Curve-editor visibility.
    {
        const qui::Rect cell = qui::layout_peek(ctx);
        qui_onboarding::add_rect_rect(view.tour_anchors, "timeline/first_visible_toggle", cell, true);
        if (lane.visible || qui::is_mouse_over(ctx, row)) {
            const qui::Widget_Result r = qui::icon_toggle_button(
                ctx, "##visible", lane.visible, "timeline_hidden", "timeline_visible",
                qui::NO_BACKGROUND | qui::HAND_CURSOR | qui::SQUARE | qui::ALIGN_CENTER);
            if ((r & qui::SUBMITTED) && io.modifiers.has(qui::Modifier_Key::Shift)) {
                // The toggle has already flipped the flag, and hide_all_lanes clears this lane
                // too, so the new state is saved and put back. Shift+click on a hidden lane leaves
                // it alone on view; on a visible one it leaves none.
                const bool now = lane.visible;
                hide_all_lanes(*view.project.graph);
                lane.visible = now;
            }
            qui::tooltip_text(ctx, "Toggles whether this component is visible on the curve editor");
        } else {
            qui::layout_next(ctx);
        }
        if (graph::is_component_visible(node, param_idx, int(component)))
            tc.curve_editor_lanes.push_back({&node, param_idx, component, &lane});
    }

    if (!tc.curve_editor_mode) {
        const qui::Rect L = get_lane_rect(ctx, tc, row);
        qui::push_clip_rect(ctx, L, true, qui::SQUARE);
        const double p = tc.pixels_per_second * s;
        // Time to window x, the inverse of the step that adds a key below. At 100 pixels per
        // second, scale 1 and a scroll of 50, t = 2 lands 150 pixels right of the lane's edge, and
        // a click there gives (150 + 50) / 100 = 2 again.
        auto x_of = [&](double t) { return L.x + qui::to_px(t * p - tc.scroll_x); };
        const qui_renderer::Color accent = ctx.style.color(qui::Color_Id::Dynamic_Accent);
        const bool inside = qui::any_button_down(io)
                                ? (io.mouse_pos[0] >= L.x && io.mouse_pos[0] < L.x + L.w && io.mouse_pos[1] >= L.y &&
                                   io.mouse_pos[1] < L.y + L.h)
                                : qui::is_mouse_over(ctx, L);

        const int32_t thick = lane_px(ctx, 2);
        const int32_t line_y = L.y + (L.h - thick) / 2;
        qui_renderer::Color base = accent;
        // Shifts divide the accent's alpha: an opaque 255 becomes 15 under the mouse and 7
        // elsewhere, while the stretch between the keys is drawn over it with 31.
        base.a = uint8_t(accent.a >> (inside ? 4 : 5));
        qui::draw_rect(ctx, {L.x, line_y, L.w, thick}, base);

        if (!lane.keys.empty()) {
            double latest = 0;
            for (const auto& k : lane.keys) latest = std::max(latest, k->position);
            const int32_t x0 = x_of(lane.keys[0]->position);
            qui_renderer::Color span = accent;
            span.a = uint8_t(accent.a >> 3);
            qui::draw_rect(ctx, {x0, line_y, std::max(0, x_of(latest) - x0), thick}, span);
        }

        const int32_t one = lane_px(ctx, 1);
        // Index loop: a key's menu may not add or remove keys, but the list
        // is read again each turn in case it does.
        for (size_t i = 0; i < lane.keys.size(); ++i) {
            curve::Key& key = *lane.keys[i];
            // A square as high as the lane, centred on the key's time and moved right by one
            // scaled pixel. The ghost key below uses the same offset so that it sits where a key
            // would.
            qui::layout_push_next(ctx, {x_of(key.position) + one - L.h / 2, L.y, L.h, L.h});
            ui_timeline_key_extra(ctx, view, node, param_idx, component, key, {});
        }

        const bool only_shift = io.modifiers == qui::Modifiers{qui::Modifier_Key::Shift};
        if (only_shift && !qui::any_button_down(io) && qui::is_mouse_over(ctx, L)) {
            const int32_t gx = L.x + one + std::max(io.mouse_pos[0] - L.x, ctx.style.size(qui::Size_Id::Padding_X)) -
                               L.h / 2;
            qui::draw_widget_icon_color(ctx, {gx, L.y, L.h, L.h}, "keyframe_active", with_alpha(accent, 0.3));
        }

        // Runs after the keys are drawn, so that a press one of them has taken leaves active_id
        // set and adds no key on top of it. Shift has to be the only modifier for a single click
        // to count.
        if (io.mouse_pressed == qui::Mouse_Buttons{qui::Mouse_Button::Left} && (io.click_count == 2 || only_shift) &&
            ctx.active_id == 0 && qui::is_mouse_over(ctx, L)) {
            const double t = std::max(0.0, (io.mouse_pos[0] - L.x + tc.scroll_x) / tc.pixels_per_second / s);
            // The new key takes the curve's value at that time, so it lies on the existing curve.
            // An empty lane has no curve and starts from the parameter's current value.
            const double v = lane.keys.empty()
                                 ? graph::get_component_as_normalized_f64(node, param_idx, int(component))
                                 : curve::get_key_value_at_position(lane.keys, lane.loop_mode, t, 0);
            const bool stepped = info.kind == graph::Value_Kind::Bool || info.kind == graph::Value_Kind::Enum;
            curve::add_key_to_array(lane.keys, stepped, t, v);
            if (lane.keys.size() == 1) lane.visible = true;
        }
        qui::pop_clip(ctx);
    }

    qui::pop_size(ctx);
    qui::layout_end_column(ctx);
    qui::pop_id(ctx);
}

}  // namespace pyrelith
