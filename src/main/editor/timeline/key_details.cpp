// One key on screen: its button, selection mark, click-to-seek, the tooltip
// with value, time and frame, and the "#edit_value" menu; and the widget
// that shows or edits a key's stored value in the parameter's own terms.

#include "main/editor/timeline/key_view.hpp"

#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/modulation.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "main/project/project.hpp"
#include "main/project/project.hpp"
#include "main/project/project_edits.hpp"
#include "nodes/node_simulation.hpp"
#include "qui/composite/curve_editor.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace pyrelith {

namespace {

using qui::Color_Id;
using qui::Size_Id;
using qui::Unit;

// Shared by the menu entries here, so that they look and respond alike.
constexpr qui::Widget_Flags menu_entry = qui::HAND_CURSOR | qui::SQUARE;
// Handles put back by "Reset Handle", in seconds either side of the key.
constexpr double reset_handle_length = 3.0;

// Scales only the opacity and cuts off the fraction: 255 times 0.2 gives 51. `k` has to stay
// within 0..1 for the result to fit the byte.
qui_renderer::Color alpha_times(qui_renderer::Color c, double k) {
    c.a = uint8_t(int32_t(c.a * k));
    return c;
}

// Turns a length in style units into whole pixels, at least 1 so that small lengths do not vanish.
// 68 at a scale of 1.5 gives 102.
int32_t scaled(const qui::Context& ctx, double n) {
    return std::max<int32_t>(1, int32_t(std::lround(n * ctx.style.scale)));
}

// An all-zero rectangle is how a caller of `ui_timeline_key_extra` says that it has no view to
// fit; the menu then leaves out "Fit View".
bool is_zero(qui::Rect r) { return r.x == 0 && r.y == 0 && r.w == 0 && r.h == 0; }

// Which bounds an edit of the parameter is held to, as widget flags.
qui::Widget_Flags clamp_flags(const graph::Parameter_Info& p) {
    // The flags switch clamping off, so each case names the side that is not held: a hard upper
    // bound still lets the value go below the minimum. A mode outside the enumeration falls
    // through to 0, which holds both sides.
    switch (p.bounds_mode) {
    case graph::Bounds_Mode::Soft: return qui::NO_MIN_CLAMP | qui::NO_MAX_CLAMP;
    case graph::Bounds_Mode::Hard: return 0;
    case graph::Bounds_Mode::Hard_Upper: return qui::NO_MIN_CLAMP;
    case graph::Bounds_Mode::Hard_Lower: return qui::NO_MAX_CLAMP;
    }
    return 0;
}

// A number parameter's component, as stored (8 bytes per component).
double read_component(const graph::Node& node, int64_t param_idx, int component) {
    // Component 2 is read at byte 16. The copy goes through `memcpy` because the address is
    // untyped storage. Nothing is checked here, so the caller must pass a component that the
    // parameter has.
    double v;
    std::memcpy(&v, static_cast<const uint8_t*>(graph::parameter_address(node, param_idx)) + 8 * component, sizeof v);
    return v;
}
void write_component(graph::Node& node, int64_t param_idx, int component, double v) {
    std::memcpy(static_cast<uint8_t*>(graph::parameter_address(node, param_idx)) + 8 * component, &v, sizeof v);
}

std::string_view node_label(const graph::Node& node) {
    return node.label.empty() ? std::string_view(node.info->label) : std::string_view(node.label);
}

// One buffer reused by the menus of all keys, to avoid an allocation per frame. It keeps the
// pointers of its last use, which may since have been freed, so it must be refilled before it is
// read, as `edit_value_menu` does.
std::vector<curve::Key*>& menu_keys() {
    static std::vector<curve::Key*> keys;
    return keys;
}

void align_menu(qui::Context& ctx, const Timeline_Context& tc, std::span<curve::Key* const> keys) {
    if (!qui::submenu(ctx, "Align")) return;
    // Needs at least one key; the caller asks for two. The extremes are taken before any entry is
    // handled, so writing to the keys cannot shift the target. Keys at 1 s and 3 s both go to 1 s
    // with "Left" and to 3 s with "Right".
    double pmin = keys[0]->position, pmax = pmin, vmin = keys[0]->value, vmax = vmin;
    for (const curve::Key* k : keys) {
        pmin = std::min(pmin, k->position), pmax = std::max(pmax, k->position);
        vmin = std::min(vmin, k->value), vmax = std::max(vmax, k->value);
    }
    // The mode is tested first, so outside the curve editor the entry is not even laid out.
    // "Bottom" works the same way.
    if (tc.curve_editor_mode && (qui::menu_item(ctx, "Top", {}, "align_top", menu_entry) & qui::SUBMITTED))
        for (curve::Key* k : keys) k->value = vmax;
    if (qui::menu_item(ctx, "Left", {}, "align_left", menu_entry) & qui::SUBMITTED)
        for (curve::Key* k : keys) k->position = pmin;
    if (qui::menu_item(ctx, "Right", {}, "align_right", menu_entry) & qui::SUBMITTED)
        for (curve::Key* k : keys) k->position = pmax;
    if (tc.curve_editor_mode && (qui::menu_item(ctx, "Bottom", {}, "align_bottom", menu_entry) & qui::SUBMITTED))
        for (curve::Key* k : keys) k->value = vmin;
    qui::end_menu(ctx);
}

void fit_view_menu(qui::Context& ctx, Timeline_Context& tc, std::span<curve::Key* const> keys, qui::Rect view) {
    if (!qui::submenu(ctx, "Fit View")) return;
    if (qui::menu_item(ctx, "Horizontally", {}, "fitview_horizontally", menu_entry) & qui::SUBMITTED)
        timeline_fit_view(ctx, tc, keys, view.w, false, true);
    if (qui::menu_item(ctx, "Vertically", {}, "fitview_vertically", menu_entry) & qui::SUBMITTED)
        timeline_fit_view(ctx, tc, keys, view.w, true, false);
    // Values take part only in the curve editor; elsewhere this entry fits the times alone.
    // `timeline_fit_view` itself also ignores lists of fewer than two keys.
    if ((qui::menu_item(ctx, "Both", {}, "fitview_both", menu_entry) & qui::SUBMITTED) && keys.size() >= 2)
        timeline_fit_view(ctx, tc, keys, view.w, tc.curve_editor_mode, true);
    qui::end_menu(ctx);
}

void edit_value_menu(qui::Context& ctx, Timeline_View& view, graph::Node& node, int64_t param_idx,
                     int64_t component, curve::Key& key, qui::Rect area) {
    Timeline_Context& tc = view.timeline;
    // This runs for each key on every pass, and the early return keeps it cheap for keys whose
    // menu is not open. It comes before the pushes below, so nothing is left to undo.
    if (!qui::begin_window(ctx, "#edit_value", {0, 0}, {0, 0}, qui::menu_window_flags)) return;
    qui::push_size(ctx, Size_Id::Spacing_Y, Unit(0));
    qui::layout(ctx, {Unit(148)}, {Unit(Size_Id::Menu_Item_Height)});

    // The selection as live keys of the graph; its ids are never followed.
    std::vector<curve::Key*>& selected = menu_keys();
    // The list is built from the whole graph, not from `shown_keys`, so the menu also acts on
    // selected keys whose lanes are not on screen.
    timeline_selected_graph_keys(*view.project.graph, tc.selection, selected);
    // With a single selected key the menu offers its value and time for direct editing. With
    // several, a single number would not describe them, so the group operations take that place.
    if (selected.size() == 1) {
        const bool is_bool = graph::get_parameter_info(*node.info, param_idx).kind == graph::Value_Kind::Bool;
        if (is_bool) qui::layout_begin_column(ctx, Unit(Size_Id::Padding_X), Unit(-0));
        ui_timeline_key_value_widget(ctx, node, param_idx, component, key, qui::SQUARE);
        ui_time_number_box(ctx, view, "#key_time", &key.position, false, qui::SQUARE);
        if (is_bool) qui::layout_end_column(ctx);
        // `key_menu_items` takes a list, so the one key is wrapped in an array that lives until
        // the call returns.
        curve::Key* only[] = {&key};
        qui_curve_editor::key_menu_items(ctx, key, only, reset_handle_length);
    } else {
        qui_curve_editor::key_menu_items(ctx, key, selected, reset_handle_length);
        if (selected.size() >= 2) align_menu(ctx, tc, selected);
        if (!is_zero(area)) fit_view_menu(ctx, tc, selected, area);
    }
    // These entries go through the shortcut commands, so the menu and the keyboard share the code
    // in `key_commands`, including the delayed delete.
    for (std::string_view command : {"cut", "copy", "delete"})
        qui::menu_item_shortcut_with_label(ctx, command, qui::get_command_label(ctx, command), {}, menu_entry);
    qui::pop_size(ctx);
    qui::end_window(ctx);
}

void key_tooltip(qui::Context& ctx, const Timeline_View& view, graph::Node& node, int64_t param_idx,
                 int64_t component, curve::Key& key, uint64_t id) {
    const Timeline_Context& tc = view.timeline;
    // Keeps the tooltip up while the key is held with the left button alone, so its value and time
    // can be read during a drag. With several keys selected it is not forced.
    const bool force = ctx.active_id == id && ctx.io.mouse_down == qui::Mouse_Buttons{qui::Mouse_Button::Left} &&
                       tc.selection.selected.size() == 1;
    qui::push_size(ctx, Size_Id::Padding_X, Unit(6));
    qui::push_size(ctx, Size_Id::Padding_Y, Unit(6));
    const bool shown = qui::tooltip(ctx, {}, force);
    if (shown) {
        qui::push_font(ctx, qui::Font_Id::Font, qui::style_font(ctx, qui::Font_Id::Font_Small));
        qui::layout(ctx, {Unit(0)}, {Unit(16)});
        std::string title(node_label(node));
        title += ": ";
        title += graph::get_parameter_label(node, param_idx);
        qui::label(ctx, title, Color_Id::Text_Dim);

        qui::layout(ctx, {Unit(44), Unit(70)}, {Unit(16)});
        qui::label(ctx, "Value", Color_Id::Text_Dim);
        // `NO_BACKGROUND` puts the value widget in display mode, in which it does not write to the
        // key.
        ui_timeline_key_value_widget(ctx, node, param_idx, component, key, qui::NO_BACKGROUND);

        // The number boxes below draw their background in this colour; a copy with zero alpha
        // makes them read as plain text, and the matching pop restores the style.
        qui_renderer::Color clear = ctx.style.color(Color_Id::Widget);
        clear.a = 0;
        qui::push_color(ctx, Color_Id::Widget, clear);
        qui::label(ctx, "Time", Color_Id::Text_Dim);
        // The box works on a copy, so the tooltip cannot move the key.
        double position = key.position;
        qui::number_box_f64(ctx, "#time", position, "s", 0, 0, "%f", 0);
        // A frame number has a meaning only relative to one simulation's time step, so the row is
        // left out when there is no single enabled one.
        if (const nodes::Node_Simulation* sim = single_enabled_simulation(*view.project.graph)) {
            qui::label(ctx, "Frame", Color_Id::Text_Dim);
            double frame = std::round(key.position * sim->timestep);
            qui::number_box_f64(ctx, "#frame", frame, "f", 0, 0, "%.0f", 0);
        }
        qui::pop_color(ctx);
        qui::pop_font(ctx);
    }
    // Called whether or not the tooltip was shown, with the outcome passed along. The two padding
    // sizes were pushed before that was known, so they are popped on both paths as well.
    qui::deferred_end_tooltip(ctx, shown);
    qui::pop_size(ctx, 2);
}

}  // namespace

void ui_timeline_key_extra(qui::Context& ctx, Timeline_View& view, graph::Node& node, int64_t param_idx,
                           int64_t component, curve::Key& key, qui::Rect area) {
    Project& project = view.project;
    Timeline_Context& tc = view.timeline;
    // The names "#key" and "#edit_value" are the same for all keys; the key's address in the id
    // scope tells them apart. The scope has to stay open until the menu is done, because the popup
    // is opened and drawn under the same name.
    qui::push_id_ptr(ctx, &key);
    // Later steps of the pass work from this list: dragging, fitting to the selection and jumping
    // between keys. It holds bare pointers, so it is valid only as long as the keys live.
    tc.shown_keys.push_back(&key);

    const qui::Rect rect = qui::layout_next(ctx, false);
    const uint64_t id = qui::get_id_string(ctx, "#key");
    const qui::Widget_Result result = qui::update_widget(ctx, id, rect, 0);
    // Published before `update_item`, which is handed neither the id nor the rectangle.
    ctx.last_id = id;
    ctx.last_rect = rect;
    const qui::Icon_State state = ctx.active_id == id  ? qui::Icon_State::Active
                                  : ctx.hover_id == id ? qui::Icon_State::Hover
                                                       : qui::Icon_State::Normal;
    qui::draw_widget_icon_state(ctx, rect, "keyframe_active", state);

    // Done before the selection is read further down, so a change made here already shows in this
    // pass.
    qui_selection::update_item(ctx, tc.selection, key_id(&key));

    // On the curve editor a key outside the shown value range stays visible
    // as a small mark on the edge it lies beyond.
    if (tc.curve_editor_mode && !ctx.clip_stack.empty()) {
        const qui::Rect clip = ctx.clip_stack.back();
        const int32_t centre = rect.y + rect.h / 2;
        const qui_renderer::Color accent = ctx.style.color(Color_Id::Dynamic_Accent);
        // The mark is centred on the edge: with the clip starting at y 100 and a key 16 pixels
        // high it is drawn from 92. The key's centre decides, so a key that is only partly cut off
        // gets no mark.
        if (centre < clip.y)
            qui::draw_widget_icon_color(ctx, {rect.x, clip.y - rect.h / 2, rect.w, rect.h}, "keyframe_tiny", accent);
        else if (centre > clip.y + clip.h)
            qui::draw_widget_icon_color(ctx, {rect.x, clip.y + clip.h - rect.h / 2, rect.w, rect.h}, "keyframe_tiny",
                                        accent);
    }

    // A click does not seek during playback. The graph is updated from the project's own position,
    // not from the key's, because `set_play_position` may store a different time than it was
    // given.
    if ((result & qui::LEFT_CLICK) && !project.playing) {
        set_play_position(project, key.position);
        graph::update_graph(*project.graph, project.play_position);
    }

    if (qui_selection::is_selected(tc.selection, key_id(&key))) {
        const qui_renderer::Color accent = ctx.style.color(Color_Id::Accent);
        const int32_t radius = ctx.style.size(Size_Id::Corner_Radius);
        qui::draw_rect_rounded(ctx, rect, alpha_times(accent, 0.2), radius, qui_renderer::All_Corners);
        qui::draw_border_rounded(ctx, rect, accent, radius, qui_renderer::All_Corners);
        // Collects the lanes that hold a selected key. `timeline_keys_area_begin` moves the set to
        // `selected_key_lanes_prev` on the next pass, so code drawn before the keys can consult
        // the finished set.
        tc.selected_key_lanes.insert({&node, param_idx, component});
    }

    key_tooltip(ctx, view, node, param_idx, component, key, id);

    if (result & qui::RIGHT_CLICK) {
        qui::Window* w = qui::open_popup(ctx, "#edit_value");
        // Opens just below the key and 68 style units left of the mouse, so that the pointer lies
        // over the menu and not on its corner.
        w->rect.x = ctx.io.mouse_pos[0] - scaled(ctx, 68);
        w->rect.y = rect.y + rect.h;
    }
    edit_value_menu(ctx, view, node, param_idx, component, key, area);
    qui::pop_id(ctx);
}

qui::Widget_Result ui_timeline_key_value_widget(qui::Context& ctx, graph::Node& node, int64_t param_idx,
                                                int64_t component, curve::Key& key, qui::Widget_Flags flags) {
    const graph::Parameter_Info& p = graph::get_parameter_info(*node.info, param_idx);
    flags |= clamp_flags(p);
    const bool display = (flags & qui::NO_BACKGROUND) != 0;
    const qui_renderer::Color text = ctx.style.color(Color_Id::Text);
    // The inner widgets have fixed names, so the component is mixed into the id to keep the
    // widgets of several lanes of one parameter apart.
    qui::push_id_raw(ctx, qui::hash_u64(uint64_t(component), qui::id_seed(ctx)));
    qui::Widget_Result result = 0;

    const int components = graph::numeric_components(p.kind);
    if (components > 0) {
        const graph::Range b = graph::get_parameter_bounds(node, param_idx);
        // A power of 0 stands for "not set" and becomes 1 for the slider.
        const double power = p.power == 0 ? 1 : p.power;
        // The key stores a normalised number; `x` is the same value in the parameter's own terms.
        // Only the local copy is handed to the widget, and the key changes further down.
        double x = key_value_to_parameter_value(node, param_idx, key.value);
        if (display) {
            result = qui::number_box_f64(ctx, "#number_box", x, p.unit, b.lower, b.upper, "%g", flags);
        } else {
            result = qui::slider(ctx, "#number_box", x, p.unit, b.lower, b.upper, power, "%g", flags);
            if ((result & qui::CHANGED) && std::isfinite(x)) {
                // The typed value may lie outside the bounds: it is put into
                // the parameter so that the bounds widen to hold it, the key
                // takes its place under the widened bounds, and the
                // parameter gets back the value it had, as stored (a value
                // normalised under the old bounds would mean another number
                // under the new ones).
                const int c = components == 1 ? 0 : int(std::clamp<int64_t>(component, 0, components - 1));
                const double kept = read_component(node, param_idx, c);
                write_component(node, param_idx, c, x);
                graph::check_and_update_bounds_overrides(node);
                key.value = parameter_value_to_key_value(node, param_idx, x);
                // Put back last, because both the widening and the conversion above need `x` in
                // the parameter. The bounds are not checked again here, so the widening is not
                // undone in this function.
                write_component(node, param_idx, c, kept);
            }
        }
    } else if (p.kind == graph::Value_Kind::Bool) {
        // A key between the two states is read as a switch: 0.5 counts as on, 0.49 as off. An edit
        // stores exactly 1 or 0.
        bool on = key.value >= 0.5;
        if (display) {
            qui::draw_widget_text_color(ctx, qui::layout_next(ctx, true), on ? "true" : "false", text, qui::Font_Id::Font,
                                        0);
        } else {
            result = qui::checkbox(ctx, "Enabled", on, flags);
            if (result & qui::CHANGED) key.value = on ? 1.0 : 0.0;
        }
    } else if (p.kind == graph::Value_Kind::Enum) {
        const std::vector<std::string> names = graph::get_parameter_enum_strings(node, param_idx);
        // The fraction is cut off. The index can lie outside the list of names, so the display
        // branch tests it before the lookup.
        int64_t index = int64_t(key_value_to_parameter_value(node, param_idx, key.value));
        if (display) {
            const std::string_view shown =
                index >= 0 && size_t(index) < names.size() ? std::string_view(names[size_t(index)]) : "";
            qui::draw_widget_text_color(ctx, qui::layout_next(ctx, true), shown, text, qui::Font_Id::Font, 0);
        } else {
            // The views point into `names`, which therefore has to outlive the dropdown call.
            std::vector<std::string_view> items(names.begin(), names.end());
            result = qui::dropdown(ctx, "#value", index, items, flags | qui::HAND_CURSOR);
            if (result & qui::CHANGED) key.value = parameter_value_to_key_value(node, param_idx, double(index));
        }
    } else {
        qui::draw_widget_text_color(ctx, qui::layout_next(ctx, true), "???", text, qui::Font_Id::Font, 0);
    }
    qui::pop_id(ctx);
    return result;
}

}  // namespace pyrelith
