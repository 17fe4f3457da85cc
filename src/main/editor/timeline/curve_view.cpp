// The timeline's curve editor: the visible component lanes drawn as value
// curves over time on one normalised value axis, with their keys, tangent
// handles of a lone selected key, key creation on a curve, vertical key
// drags, the value scale of the selected key's parameter, and vertical zoom
// and pan.

#include "main/editor/timeline/key_view.hpp"

#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "main/project/project.hpp"
#include "main/shell/node_ui_registry.hpp"
#include "qui/composite/curve_editor.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/onboarding/tour.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/format.hpp"
#include "qui/widgets/tooltips.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace pyrelith {

namespace {

using qui::Color_Id;
using qui::Modifier_Key;
using qui::Modifiers;
using qui::Mouse_Button;
using qui::Mouse_Buttons;
using qui::Size_Id;

// Rounds to whole pixels but gives at least 1, so the results can be used as divisors and loop
// steps: 3 at a scale of 1.5 is 4.5 and becomes 5, and 3 at 0.1 becomes 1 rather than 0.
int32_t scaled(const qui::Context& ctx, double n) {
    return std::max<int32_t>(1, int32_t(std::lround(n * ctx.style.scale)));
}

// Expects k within 0 to 1, as the product must fit a byte again. The fraction is cut off: alpha
// 255 at 0.3 gives 76.
qui_renderer::Color alpha_times(qui_renderer::Color c, double k) {
    c.a = uint8_t(int32_t(c.a * k));
    return c;
}

// The vertical frame of the value axis.
struct Value_Axis {
    int32_t top = 0;  // y of value 1
    int32_t height = 0;  // pixels from value 1 to value 0
    // Values grow upward while y grows downward, hence 1 - v. With top 10 and height 200, value
    // 0.25 lies at 160. Nothing is clamped here, so values beyond 0 to 1 land outside the band.
    int32_t y(double v) const { return top + qui::to_px((1 - v) * height); }
};

bool is_vector(const graph::Parameter_Info& p) {
    return p.kind == graph::Value_Kind::F64x2 || p.kind == graph::Value_Kind::F64x3;
}

// Replaces whatever out held. A vector component without a sublabel leaves the label ending in ":
// " rather than reading past the list.
void curve_label(const graph::Node& node, int64_t param_idx, int64_t component, std::string& out) {
    const graph::Parameter_Info& p = graph::get_parameter_info(*node.info, param_idx);
    out.assign(graph::get_parameter_label(node, param_idx));
    if (!is_vector(p)) return;
    const auto sub = graph::get_parameter_sublabels(node, param_idx);
    out += ": ";
    if (component >= 0 && size_t(component) < sub.size()) out += sub[size_t(component)];
}

}  // namespace

// Turns an axis position from 0 to 1 into the text a user would read for that value. A kind that
// none of the branches handles leaves out empty, which value_scale takes as a tick without text.
void timeline_value_scale_label(const graph::Node& node, int64_t param_idx, double f, std::string& out) {
    out.clear();
    const graph::Parameter_Info& p = graph::get_parameter_info(*node.info, param_idx);
    // NaN has to be caught first, because clamp would pass it on and the enum branch would then
    // turn it into an index.
    f = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
    if (p.kind == graph::Value_Kind::Bool) {
        out = f >= 0.5 ? "true" : "false";
    } else if (graph::numeric_components(p.kind) > 0) {
        qui::Frame_Text number;
        number.format_number("%g", key_value_to_parameter_value(node, param_idx, f));
        out.assign(number.view());
        out += ' ';
        out += p.unit;
    } else if (p.kind == graph::Value_Kind::Enum) {
        const std::vector<std::string> names = graph::get_parameter_enum_strings(node, param_idx);
        if (names.empty()) return;
        const double n = double(names.size());
        // The first name belongs to the top of the axis. With 4 names, f = 0.6 gives 4 * 0.4 = 1.6
        // and so index 1. At f = 0 the product is 4, one past the end, and the clamp brings it
        // back to 3.
        out = names[size_t(std::clamp(std::trunc(n * (1 - f)), 0.0, n - 1))];
    }
}

int32_t timeline_value_scale_divisions(double zoom_y) {
    // The negated test also sends a NaN zoom here instead of into the loop.
    if (!(zoom_y >= 1.25)) return 6;
    // The smallest power of two above the zoom, at most 20 of them counted.
    int32_t z2 = 1;
    while (z2 <= zoom_y && z2 < 20) z2 *= 2;
    return 6 * std::min(20, z2);
}

namespace {

// Time grid every 5 s and seven value lines.
void draw_grid(qui::Context& ctx, const Timeline_Context& tc, qui::Rect k, const Value_Axis& axis) {
    const double scale = ctx.style.scale;
    const int32_t line = std::max<int32_t>(1, int32_t(std::lround(scale)));
    const qui_renderer::Color grid = ctx.style.color(Color_Id::Grid_Line);
    const double step = std::abs(5 * scale * tc.pixels_per_second);
    // A step of zero would keep the loop below from ending, and one below a pixel would only paint
    // the area solid, so the time lines are left out then.
    if (step >= 1) {
        // The remainder of the scroll puts the first line at or before the left edge when scrolled
        // forward: scroll 130 with a step of 50 starts 30 pixels left of k.x, and the lines move
        // along with the keys.
        for (double x = k.x - std::fmod(tc.scroll_x, step); x < k.x + k.w; x += step)
            qui::draw_rect(ctx, {int32_t(x), k.y, line, k.h}, grid);
    }
    // Spreading over height - 1 puts the seventh line on the last pixel row of the band instead of
    // just below it. The product is taken in 64 bits because a zoomed axis can be very tall.
    for (int i = 0; i <= 6; ++i)
        qui::draw_rect(ctx, {k.x, axis.top + int32_t(int64_t(i) * (axis.height - 1) / 6), k.w, line}, grid);
}

// Samples the lane every few pixels and joins the samples with straight segments. The lane must
// hold at least one key, since the first and last are read unchecked; the caller lends an empty
// lane one for this.
void draw_curve(qui::Context& ctx, const Timeline_Context& tc, qui::Rect k, const Value_Axis& axis,
                const graph::Lane& lane, qui_renderer::Color color) {
    const double scale = ctx.style.scale;
    const int32_t s = scaled(ctx, 3);
    // Ties the sample points to the timeline rather than to the view, so a curve keeps its shape
    // while scrolling instead of shimmering. The second modulo handles negative scrolls: -4 with s
    // = 3 gives -1, then 2.
    const int64_t phase = ((int64_t(std::trunc(tc.scroll_x)) % s) + s) % s;
    const double first = lane.keys.front()->position, last = lane.keys.back()->position;
    const qui_renderer::Color grey{90, 90, 90, 255};
    qui_renderer::Draw_List& dl = qui::begin_draw(ctx);
    bool have_previous = false;
    qui_renderer::Vec2 previous;
    double previous_t = 0;
    // Starting at least one step left of the area gives the first visible segment a point to come
    // from.
    for (int64_t x = k.x - s - phase; x <= k.x + k.w; x += s) {
        const double t = timeline_time_at_x(ctx, tc, k, double(x));
        const double v = curve::get_key_value_at_position(lane.keys, lane.loop_mode, t, have_previous ? t - previous_t : 0);
        // The point stays fractional, unlike Value_Axis::y, so that the antialiased line does not
        // step from pixel to pixel.
        const qui_renderer::Vec2 p{float(x), float(axis.top + (1 - v) * axis.height)};
        if (have_previous) {
            // Colour is kept for segments wholly between the first and last key; one that crosses
            // an end key is already grey. With a single key both ends coincide and no segment
            // qualifies, so the line of an empty lane is grey throughout.
            const bool inside = previous_t >= first && t <= last;
            qui_renderer::add_line_aa(dl, inside ? color : grey, previous, p, float(scale));
        }
        previous = p, previous_t = t, have_previous = true;
    }
}

// The name of the curve beside its first key.
void draw_curve_name(qui::Context& ctx, const Timeline_Context& tc, qui::Rect k, const Value_Axis& axis,
                     const Curve_Editor_Lane& entry, qui_renderer::Color color, std::string& text) {
    const int32_t h = ctx.style.size(Size_Id::Height);
    const curve::Key& key = *entry.lane->keys.front();
    const int32_t kx = k.x + qui::to_px(key.position * tc.pixels_per_second * ctx.style.scale - tc.scroll_x);
    // The text sits one widget height below the key's centre so that it does not cover the key. If
    // that runs past the bottom of the clip, it is lifted above the key instead.
    qui::Rect r{kx - h / 2, axis.y(key.value) - h / 2 + h, scaled(ctx, 100), h};
    const qui::Rect clip = ctx.clip_stack.empty() ? k : ctx.clip_stack.back();
    if (r.y + r.h > clip.y + clip.h) r.y -= scaled(ctx, 44);
    curve_label(*entry.node, entry.param_idx, entry.component, text);
    qui::draw_widget_text_color(ctx, r, text, color, qui::Font_Id::Font, 0);
}

// The best match of one pass over the lanes. A null entry means that no curve was within reach.
// The pointer refers into curve_editor_lanes, so it holds only while that list is unchanged; value
// and distance are in axis units, not pixels.
struct Nearest_Curve {
    const Curve_Editor_Lane* entry = nullptr;
    double value = -1;
    double distance = 0;
    qui_renderer::Color color{};
};

void value_scale(qui::Context& ctx, const Timeline_Context& tc, qui::Rect k, const Value_Axis& axis,
                 const graph::Node& node, int64_t param_idx) {
    const int32_t line = std::max<int32_t>(1, int32_t(std::lround(ctx.style.scale)));
    const qui::Rect column{k.x + ctx.style.size(Size_Id::Padding_X), axis.top, scaled(ctx, 8), axis.height};
    const qui_renderer::Color dim = ctx.style.color(Color_Id::Text_Dim);
    qui::draw_rect(ctx, {column.x, column.y, line, column.h}, dim);
    const int32_t divisions = timeline_value_scale_divisions(tc.zoom_y);
    // Leaving out the line's own thickness keeps the lowest tick inside the column and makes it
    // land exactly on f = 0.
    const double h = double(axis.height - line);
    if (!(h > 0)) return;
    const int32_t gap = scaled(ctx, 3), half = scaled(ctx, 6);
    static std::string text;
    for (int32_t i = 0; i <= divisions; ++i) {
        const int32_t y = column.y + int32_t(std::trunc(h * i / divisions));
        qui::draw_rect(ctx, {column.x, y, column.w, line}, dim);
        // Taken back from the truncated pixel row rather than from i, so the text gives the value
        // at the row drawn. With h = 100 and 6 divisions, tick 1 lies at row 16 and reads 0.84,
        // not 0.833.
        const double f = 1 - double(y - column.y) / h;
        timeline_value_scale_label(node, param_idx, f, text);
        if (!text.empty())
            qui::draw_widget_text_color(ctx, {column.x + column.w + gap, y - half, 1000, 2 * half}, text, dim,
                                        qui::Font_Id::Font, qui::NO_TRUNCATE);
    }
}

}  // namespace

// Runs one frame of the editor. The axis is fixed at the top from the stored zoom and scroll, and
// everything after it draws and hit-tests against that axis. Key drags, panning and zooming come
// after the curves are drawn, so their effect on the curves shows in the next frame.
void ui_timeline_curve_editor(qui::Context& ctx, Timeline_View& view, qui::Rect k) {
    Project* project = &view.project;
    Timeline_Context& tc = view.timeline;
    // Leaves before any clip or colour is pushed, so nothing needs to be popped here.
    if (!project->graph) return;
    graph::Graph_Context& graph = *project->graph;
    const qui::Io& io = ctx.io;
    const double scale = ctx.style.scale;
    const int32_t height = ctx.style.size(Size_Id::Height);

    Value_Axis axis;
    // Half a widget height is kept free above and below, so that at zoom 1 keys at values 0 and 1
    // are not cut off. With k.h 220, height 20 and zoom 2 the axis is 400 pixels tall.
    axis.height = qui::to_px((k.h - height) * tc.zoom_y);
    // Written as a negation so that NaN is reset as well as infinite or huge values, none of which
    // could become a pixel position.
    if (!(std::abs(tc.scroll_y) < 1e9)) tc.scroll_y = 0;
    // The scroll is a fraction of the axis height, not pixels: 0.5 on a 400 pixel axis moves value
    // 1 up by 200. It therefore keeps its meaning when the area is resized.
    axis.top = k.y + height / 2 - qui::to_px(axis.height * tc.scroll_y);
    // Without a value range nothing maps the mouse to a value.
    const bool input = axis.height >= 1;

    qui::draw_rect(ctx, k, ctx.style.color(Color_Id::Background3));
    qui::push_clip_rect(ctx, k, true, qui::SQUARE);
    qui_onboarding::add_rect_rect(view.tour_anchors, "timeline/keys_body",
                                  {k.x, k.y + height / 2, k.w, k.h - height}, false);

    const qui_renderer::Color outside = alpha_times(ctx.style.color(Color_Id::Background4), 0.4);
    // Shades what lies above value 1 and below value 0. When the zoomed axis reaches past an edge,
    // the height would be negative and is held at 0.
    qui::draw_rect(ctx, {k.x, k.y, k.w, std::max(0, axis.top - k.y)}, outside);
    const int32_t bottom = axis.top + axis.height;
    qui::draw_rect(ctx, {k.x, bottom, k.w, std::max(0, k.y + k.h - bottom)}, outside);
    draw_grid(ctx, tc, k, axis);

    // The area is no widget of its own (a press on it must reach the rubber
    // band), so the hint is shown while the mouse is over it, anchored to it.
    if (tc.curve_editor_lanes.empty() && qui::is_mouse_over(ctx, k)) {
        ctx.last_rect = k;
        qui::tooltip_text(ctx,
                          "Click the eye icon on the timeline's parameter list for the components you want to be "
                          "visible on the curve editor",
                          "info", true);
    }

    const auto node_color = [&](const graph::Node& node) {
        return qui_graph_nodes::get_node_color(ctx, view.node_ui_registry.node_ui_info, node);
    };

    // Curves; an empty lane shows the parameter's current value as a flat
    // line through a key that exists only while it is drawn.
    static std::string text;
    static std::unique_ptr<curve::Key> flat = std::make_unique<curve::Key>();  // lent to one empty lane at a time
    for (const Curve_Editor_Lane& entry : tc.curve_editor_lanes) {
        graph::Lane& lane = *entry.lane;
        // Remembered before the key is lent, because afterwards the lane no longer looks empty and
        // the key would stay in it.
        const bool empty = lane.keys.empty();
        if (empty) {
            *flat = curve::Key{};
            flat->position = -100;
            flat->value = graph::get_component_as_normalized_f64(*entry.node, entry.param_idx, int(entry.component));
            // While lent, flat is null, so it must be moved back before the next empty lane writes
            // through it. Nothing between here and the return may leave the loop.
            lane.keys.push_back(std::move(flat));
        }
        const qui_renderer::Color color = node_color(*entry.node);
        draw_curve_name(ctx, tc, k, axis, entry, color, text);
        draw_curve(ctx, tc, k, axis, lane, color);
        if (empty) {
            flat = std::move(lane.keys.back());
            lane.keys.pop_back();
        }
    }

    // Keys, and the curve nearest the mouse.
    const double mouse_time = std::max(0.0, timeline_time_at_x(ctx, tc, k, io.mouse_pos[0]));
    Nearest_Curve nearest;
    static std::vector<curve::Key*> selected;
    // The lone selected key is found among the keys drawn below as they
    // come; the selection's size tells whether there is one.
    const bool one_selected = tc.selection.selected.size() == 1;
    for (const Curve_Editor_Lane& entry : tc.curve_editor_lanes) {
        graph::Lane& lane = *entry.lane;
        const qui_renderer::Color color = node_color(*entry.node);
        // The colour stays pushed for the lane's handles and keys, and is read back below as the
        // colour of the nearest curve, so it must be popped only after that.
        qui::push_color(ctx, Color_Id::Dynamic_Accent, color);
        for (size_t i = 0; i < lane.keys.size(); ++i) {
            curve::Key& key = *lane.keys[i];
            const int32_t kx = k.x + qui::to_px(key.position * tc.pixels_per_second * scale - tc.scroll_x);
            const qui::Rect square{kx - height / 2, axis.y(key.value) - height / 2, height, height};
            if (one_selected && qui_selection::is_selected(tc.selection, key_id(&key))) {
                // A segment is shaped by its left key's outgoing mode, so
                // that is the mode that decides whether handles mean anything.
                if (i > 0 && lane.keys[i - 1]->tangents[1].mode == curve::Tangent_Mode::Bezier)
                    qui_curve_editor::tangent_handle(ctx, key, square, 0, tc.pixels_per_second * scale, axis.height);
                if (i + 1 < lane.keys.size() && key.tangents[1].mode == curve::Tangent_Mode::Bezier)
                    qui_curve_editor::tangent_handle(ctx, key, square, 1, tc.pixels_per_second * scale, axis.height);
            }
            qui::layout_push_next(ctx, square);
            ui_timeline_key_extra(ctx, view, *entry.node, entry.param_idx, entry.component, key, k);
        }
        if (input) {
            // Beyond either end of the axis the mouse counts as being on the end, so a curve lying
            // at 1 can be reached from anywhere above it.
            const double vm = std::clamp(1 - double(io.mouse_pos[1] - axis.top) / axis.height, 0.0, 1.0);
            // The reach is a fixed pixel distance turned into axis units: 24 pixels on a 400 pixel
            // axis are 0.06, so zooming in does not widen it on screen.
            const double d_max = double(scaled(ctx, 24)) / axis.height;
            const double value =
                lane.keys.empty()
                    ? graph::get_component_as_normalized_f64(*entry.node, entry.param_idx, int(entry.component))
                    : curve::get_key_value_at_position(lane.keys, lane.loop_mode, mouse_time, 0);
            const double distance = std::abs(vm - value);
            // The strict comparison lets the earlier lane win when two curves are equally near.
            if (distance < d_max && (!nearest.entry || distance < nearest.distance)) {
                nearest.entry = &entry, nearest.value = value, nearest.distance = distance;
                nearest.color = ctx.style.color(Color_Id::Dynamic_Accent);
            }
        }
        qui::pop_color(ctx);
    }

    if (input && nearest.entry) {
        const Curve_Editor_Lane& entry = *nearest.entry;
        const bool over = qui::is_mouse_over(ctx, k);
        const int32_t gx = k.x + qui::to_px(mouse_time * tc.pixels_per_second * scale - tc.scroll_x);
        // Previews the key that a Shift press would create. Both the preview and the new key use
        // the curve's value at the mouse time, not the height of the mouse.
        if (io.modifiers == Modifiers{Modifier_Key::Shift} && io.mouse_down.empty() && over) {
            qui_renderer::Color c = nearest.color.a == 0 ? ctx.style.color(Color_Id::Dynamic_Accent) : nearest.color;
            qui::draw_widget_icon_color(ctx, {gx - height / 2, axis.y(nearest.value) - height / 2, height, height},
                                        "keyframe_active", alpha_times(c, 0.3));
        }
        const bool gesture = io.click_count == 2 || io.modifiers == Modifiers{Modifier_Key::Shift};
        // The keys and handles have already run this frame, so a nonzero active id means that one
        // of them took the press and no key may be added on top of it.
        if (io.mouse_pressed == Mouse_Buttons{Mouse_Button::Left} && gesture && ctx.active_id == 0 && over) {
            const graph::Parameter_Info& p = graph::get_parameter_info(*entry.node->info, entry.param_idx);
            const bool stepped = p.kind == graph::Value_Kind::Bool || p.kind == graph::Value_Kind::Enum;
            graph::Lane& lane = *entry.lane;
            // Because the key goes in at the curve's own value, the curve still passes through the
            // same point there. Bool and enum parameters ask for a stepped key.
            curve::add_key_to_array(lane.keys, stepped, mouse_time, nearest.value);
            if (lane.keys.size() == 1) lane.visible = true;
        }
    }

    // Vertical drag of the selected keys.
    if (input && tc.selection.dragging && !tc.scaling_keys &&
        (io.modifiers == Modifiers{Modifier_Key::Ctrl, Modifier_Key::Shift} || io.modifiers.empty())) {
        timeline_selected_shown_keys(tc, selected);
        // Moving up gives a negative mouse delta but a higher value, hence the sign: 60 pixels up
        // on a 200 pixel axis is +0.3.
        double dv = -double(io.mouse_delta[1]) / axis.height;
        // The whole group shares one delta, cut to what its tightest key allows, so the keys keep
        // their spacing. For keys at 0.5 and 0.9 a delta of 0.3 becomes 0.1, and they end at 0.6
        // and 1.0.
        for (const curve::Key* key : selected) {
            if (key->value + dv < 0) dv = -key->value;
            if (key->value + dv > 1) dv = 1 - key->value;
        }
        for (curve::Key* key : selected) key->value += dv;
    }

    graph::auto_clamp_all_required_keys(graph);
    qui_selection::purge_untouched_items(tc.selection);

    // The value scale of the lone selected key's parameter.
    if (tc.selection.selected.size() == 1) {
        // Cleared first, so that a selected key no longer found in the graph leaves no scale from
        // an earlier one.
        tc.curve_editor_axis_node = nullptr;
        tc.curve_editor_axis_param = -1;
        const Key_Id only = tc.selection.selected.keys()[0];
        // Searches the automation of the whole graph, not just the lanes shown here, so the scale
        // also appears for a key selected elsewhere. Null slots are skipped.
        for (const graph::Node* node : graph.nodes) {
            if (!node || tc.curve_editor_axis_node) continue;
            for (const auto& [idx, automation] : node->parameter_automation) {
                for (const graph::Lane& lane : automation.lanes)
                    for (const auto& key : lane.keys)
                        if (key_id(key.get()) == only) tc.curve_editor_axis_node = node, tc.curve_editor_axis_param = idx;
                if (tc.curve_editor_axis_node) break;
            }
        }
        if (tc.curve_editor_axis_node) {
            value_scale(ctx, tc, k, axis, *tc.curve_editor_axis_node, tc.curve_editor_axis_param);
        }
    }

    // Dragging down by 40 pixels on a 400 pixel axis lowers the scroll by 0.1, which moves the
    // axis down by the same 40 pixels, so the content follows the mouse.
    if (input && tc.panning) tc.scroll_y -= double(io.mouse_delta[1]) / axis.height;

    if (input && qui::is_mouse_wheel_zoom_target(ctx, k) && io.scroll_delta[1] != 0 &&
        (io.modifiers == Modifiers{Modifier_Key::Ctrl, Modifier_Key::Shift} || io.modifiers.empty())) {
        // An emulated wheel is driven by moving the mouse, so the zoom is then anchored where the
        // press began; otherwise the fixed point would wander during the gesture.
        std::array<int32_t, 2> anchor = io.mouse_pos;
        if (io.use_scroll_wheel_emulation && io.mouse_down == Mouse_Buttons{Mouse_Button::Left, Mouse_Button::Middle})
            anchor = io.mouse_pressed_pos;
        const double old_zoom = tc.zoom_y;
        const double new_zoom = std::clamp(old_zoom * timeline_wheel_zoom_factor(io.scroll_delta[1], 400),
                                           curve_editor_min_zoom_y, curve_editor_max_zoom_y);
        const double c = double(anchor[1] - axis.top) / axis.height;
        // Keeps the value under the anchor in place. From scroll 0 with the anchor halfway down, c
        // = 0.5, doubling the zoom gives -0.5 / 2 + 0.5 = 0.25. The ratio uses the clamped zoom,
        // so at a zoom limit it is 1 and the scroll does not move.
        tc.scroll_y = (tc.scroll_y - c) / (new_zoom / old_zoom) + c;
        tc.zoom_y = new_zoom;
        ctx.scroll_target = nullptr;
    }
    qui::pop_clip(ctx);
}

}  // namespace pyrelith
