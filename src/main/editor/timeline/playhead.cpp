// The marks over the lanes: loop shading, the repeat-frame marker of a
// repeating simulation with its handle, the simulation-time line, the
// playhead with its handle (the scrub), and the frame's selection snapshot.
// The marks reach up into the time ruler.

#include "main/editor/timeline/timeline.hpp"
#include "main/editor/timeline/timeline_time.hpp"

#include "graph/automation.hpp"
#include "graph/modulation.hpp"
#include "main/project/project.hpp"
#include "main/project/project_edits.hpp"
#include "nodes/node_simulation.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/tooltips.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pyrelith {

namespace {

using qui::Rect;
using qui::Size_Id;
using qui::Unit;
using Looping = nodes::Simulation_Looping_Mode;

// Vertical marks run down to the bottom of whatever clip holds them.
constexpr int32_t mark_length = 1000000;

// `r` cut to `bounds`; an empty `bounds` cuts nothing.
Rect inside(Rect r, Rect bounds) {
    if (bounds.w <= 0 || bounds.h <= 0) return r;
    // The later left and top edges win, then the earlier right and bottom ones. Rectangles that do
    // not meet would give a negative width or height, which the outer max turns into 0.
    const int32_t x = std::max(r.x, bounds.x), y = std::max(r.y, bounds.y);
    return {x, y, std::max(0, std::min(r.x + r.w, bounds.x + bounds.w) - x),
            std::max(0, std::min(r.y + r.h, bounds.y + bounds.h) - y)};
}

// Rounds to whole pixels but never below 1, so a small style scale cannot make a part vanish: 12
// at scale 1.5 gives 18, and 1 at scale 0.4 gives 1 rather than 0.
int32_t px(const qui::Context& ctx, double n) { return std::max(1, int32_t(std::lround(n * ctx.style.scale))); }

// The factor multiplies the alpha the colour already has instead of replacing it: alpha 200 with
// factor 0.3 becomes 60.
qui_renderer::Color with_alpha(qui_renderer::Color c, double factor) {
    c.a = uint8_t(std::clamp(std::lround(c.a * factor), 0l, 255l));
    return c;
}

// Converts between seconds and screen x. With keys.x 200, pixels 100 and scroll_x 50, 2 s lands at
// 200 + (200 - 50) = 350, and time_at(350) gives (350 - 200 + 50) / 100 = 2 s. Neither direction
// clamps, so a mouse far enough left yields a negative time that callers must allow for.
struct Time_Axis {
    Rect keys;
    double scroll_x = 0;
    double pixels = 1;  // per second, scaled
    int32_t x(double t) const { return keys.x + qui::to_px(t * pixels - scroll_x); }
    double time_at(int32_t mouse_x) const { return (mouse_x - keys.x + scroll_x) / pixels; }
};

void vertical_mark(qui::Context& ctx, const Time_Axis& axis, double t, qui_renderer::Color color) {
    const int32_t w = ctx.style.size(Size_Id::Divider);
    qui::draw_rect(ctx, {axis.x(t) - w / 2, axis.keys.y, w, mark_length}, color);
}

void loop_shading(qui::Context& ctx, const Project& project, const Time_Axis& axis,
                  const nodes::Node_Simulation* sim) {
    if (!project.settings.loop && !(sim && sim->looping_mode == Looping::Loop_Simulation)) return;
    // The accent colour is read after this push so that a pushed colour takes effect. The push may
    // not happen, so its result decides whether there is a colour to pop at the end.
    const bool pushed = ui_timeline_push_loop_region_color(ctx, project);
    const qui_renderer::Color accent = ctx.style.color(qui::Color_Id::Accent);
    const double start = project.settings.loop_region[0], end = project.settings.loop_region[1];
    vertical_mark(ctx, axis, start, with_alpha(accent, 0.3));
    vertical_mark(ctx, axis, end, with_alpha(accent, 0.3));
    const int32_t d = ctx.style.size(Size_Id::Divider);
    // The fill begins at the right edge of the start mark, so the two translucent colours do not
    // add up there. With a divider of 2 and marks at x 100 and 300, the start mark covers 99 to
    // 101 and the fill 101 to 301.
    qui::draw_rect(ctx, {axis.x(start) - d / 2 + d, axis.keys.y, axis.x(end) - axis.x(start), mark_length},
                   with_alpha(accent, 0.03));
    if (pushed) qui::pop_color(ctx);
}

void repeat_marker(qui::Context& ctx, const Time_Axis& axis, nodes::Node_Simulation& sim) {
    const double rate = sim.timestep;
    const double t = timeline_time::seconds_from_frames(sim.repeat_frames.value, rate);
    const qui_renderer::Color color = with_alpha(ctx.style.color(qui::Color_Id::Attention), 0.7);
    vertical_mark(ctx, axis, t, color);

    const int32_t d = ctx.style.size(Size_Id::Divider);
    const int32_t b = px(ctx, 20);
    // Puts the handle to the left of its mark, overlapping it by one scaled pixel so the two join.
    // At scale 1 with a divider of 2 and the mark at x 300, the handle spans 280 to 300 and the
    // mark 299 to 301.
    const int32_t x = axis.x(t) - d / 2 + px(ctx, 1) - b;
    const int32_t y = axis.keys.y - px(ctx, 21);
    const Rect handle{x, y, b, 2 * b};
    // Only the upper square shows: the rest hides under the lanes' top.
    qui::push_clip_rect(ctx, {x, 0, b, y + b}, true, qui::SQUARE);
    const int32_t cr = ctx.style.size(Size_Id::Corner_Radius);
    qui::draw_rect_rounded(ctx, handle, with_alpha(ctx.style.color(qui::Color_Id::Background), 0.4), cr,
                           qui_renderer::All_Corners);
    qui::draw_widget_icon_color(ctx, {x, y, b, b}, "reset_timeline", color);
    qui::draw_border_rounded(ctx, handle, color, cr, qui_renderer::All_Corners);
    qui::pop_clip(ctx);

    const uint64_t id = qui::get_id_string(ctx, "#repeat_sim_marker");
    qui::update_widget(ctx, id, handle, 0);
    if (ctx.active_id != id) return;
    // The frame follows the mouse itself, not the distance dragged. It snaps to whole frames and
    // stops at 0: 1.27 s at a rate of 24 is 30.48, stored as 30. The marker is already drawn by
    // now, so the new value shows on the next call.
    sim.repeat_frames.value = std::max(0.0, std::round(axis.time_at(ctx.io.mouse_pos[0]) * rate));
    char text[64];
    std::snprintf(text, sizeof text, "Repeat Frame: %.0f f", std::round(sim.repeat_frames.value));
    ctx.last_rect = handle;
    qui::tooltip_text(ctx, text, {}, true);
}

// Two cells: the value in Text, then its unit in Text_Dim, each as wide as
// its text plus the padding on both sides.
void tooltip_value_row(qui::Context& ctx, const char* value, const char* unit) {
    // The widths are measured in the same font the cells draw with, which matters because the text
    // is not truncated to fit.
    const qui_renderer::Font* font = qui::style_font(ctx, qui::Font_Id::Font);
    const int32_t pad = 2 * ctx.style.size(Size_Id::Padding_X);
    qui::layout(ctx, {Unit(-(qui::text_width_font(value, font) + pad)), Unit(-(qui::text_width_font(unit, font) + pad))},
                {Unit(15)});
    qui::draw_widget_text_color(ctx, qui::layout_next(ctx), value, ctx.style.color(qui::Color_Id::Text),
                                qui::Font_Id::Font, qui::NO_TRUNCATE);
    qui::draw_widget_text_color(ctx, qui::layout_next(ctx), unit, ctx.style.color(qui::Color_Id::Text_Dim),
                                qui::Font_Id::Font, qui::NO_TRUNCATE);
}

void scrub_tooltip(qui::Context& ctx, const Project& project, const nodes::Node_Simulation* sim) {
    // These three sizes stay pushed until the tooltip has ended, and the pop count below must
    // match them.
    qui::push_size(ctx, Size_Id::Padding_X, Unit(2));
    qui::push_size(ctx, Size_Id::Spacing_X, Unit(0));
    qui::push_size(ctx, Size_Id::Padding_Y, Unit(0));
    const bool shown = qui::tooltip(ctx, {}, true);
    if (shown) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", project.play_position);
        tooltip_value_row(ctx, text, "s");
        if (sim) {
            // Truncation shows the frame already reached: 47.76 reads 47, where the format alone
            // would round it to 48.
            std::snprintf(text, sizeof text, "%.0f",
                          std::trunc(timeline_time::frames_from_seconds(project.play_position, sim->timestep)));
            tooltip_value_row(ctx, text, "f");
        }
    }
    qui::deferred_end_tooltip(ctx, shown);
    qui::pop_size(ctx, 3);
}

void scrubber(qui::Context& ctx, Project& project, Timeline_Context& tc, const Time_Axis& axis,
              const nodes::Node_Simulation* sim) {
    const Rect k = axis.keys;
    qui::push_clip_rect(ctx, inside({k.x, 0, 10000, 10000}, tc.panel_rect), false, qui::SQUARE);
    const int32_t w = px(ctx, 17), h = px(ctx, 12);
    const Rect handle{axis.x(project.play_position) - w / 2, k.y - h / 2 - ctx.style.size(Size_Id::Padding_Y), w, h};
    const uint64_t id = qui::get_id_string(ctx, "#scrubber");
    const qui::Widget_Result r = qui::update_widget(ctx, id, handle, 0);
    // A press on the handle or on the time ruler starts a scrub: playback
    // pauses while it lasts and resumes after it if it ran before.
    if ((r & qui::ACTIVATED) || tc.ruler_pressed) {
        ctx.active_id = id;
        ctx.updated_active = true;
        // The playing state must be saved before the pause below. Clearing ruler_pressed matters
        // too: left set, it would start the scrub again on the next call and overwrite was_playing
        // with the paused state.
        tc.was_playing = project.playing;
        set_playing(project, false);
        tc.ruler_pressed = false;
    }
    if (r & qui::DEACTIVATED) set_playing(project, tc.was_playing);
    qui::Io& io = ctx.io;
    if (ctx.active_id == id) {
        set_play_position(project, axis.time_at(io.mouse_pos[0]));
        // Both updates read the position back from the project, so the graph and its automated
        // parameters follow the stored time rather than the raw mouse time.
        graph::update_graph(*project.graph, project.play_position);
        graph::update_all_node_parameters_from_automation(*project.graph, project.play_position);
        // Past either edge the view scrolls by a fifth of the overshoot on each call, so 50 pixels
        // outside moves it by 10, even with the mouse held still. The axis was built earlier, so
        // the scroll shows on the next call.
        if (io.mouse_pos[0] < k.x)
            tc.scroll_x -= double(k.x - io.mouse_pos[0]) / 5;
        else if (io.mouse_pos[0] >= k.x + k.w + 1)
            tc.scroll_x += double(io.mouse_pos[0] - (k.x + k.w)) / 5;
        // Lets time zero sit at most one padding in from the left edge; scrolling right has no
        // limit here.
        tc.scroll_x = std::max(tc.scroll_x, double(-ctx.style.size(Size_Id::Padding_X)));
    }
    qui::draw_widget_icon_state(ctx, handle, "timeline_handle", qui::Icon_State::Normal);
    if (ctx.active_id == id) {
        ctx.last_rect = handle;
        scrub_tooltip(ctx, project, sim);
    }
    qui::pop_clip(ctx);
}

}  // namespace

void ui_timeline_playhead(qui::Context& ctx, Timeline_View& view, qui::Rect keys) {
    Project& project = view.project;
    Timeline_Context& tc = view.timeline;
    nodes::Node_Simulation* sim = single_enabled_simulation(*project.graph);
    const Time_Axis axis{keys, tc.scroll_x, tc.pixels_per_second * ctx.style.scale};

    // The extra height above the lanes leaves room for the repeat handle, which starts above
    // keys.y.
    qui::push_clip_rect(ctx, inside({keys.x, keys.y - 100, keys.w, keys.h + 200}, tc.panel_rect), false, qui::SQUARE);
    loop_shading(ctx, project, axis, sim);
    if (sim && sim->looping_mode == Looping::Repeat_Simulation) repeat_marker(ctx, axis, *sim);
    // Without a simulator the time is not a number and draws no mark.
    const double sim_time = view.simulation_time;
    // NaN compares unequal to everything, so both times need their own test. When the times are
    // equal the line is skipped, as the playhead is drawn at the same place.
    if (!std::isnan(sim_time) && !std::isnan(project.play_position) && sim_time != project.play_position)
        vertical_mark(ctx, axis, sim_time, ctx.style.color(qui::Color_Id::Node_Simulation));
    vertical_mark(ctx, axis, project.play_position, ctx.style.color(qui::Color_Id::Accent));
    scrubber(ctx, project, tc, axis, sim);
    qui::pop_clip(ctx);

    tc.selection_snapshot.assign(tc.selection.selected);
}

}  // namespace pyrelith
