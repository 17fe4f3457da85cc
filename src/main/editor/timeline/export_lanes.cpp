/*
 * Draws and edits one row for a range of exported frames, and relates an import node's animation
 * to the simulation's rate. The row turns the region's frame numbers into seconds, lets the number
 * box or a drag on the bar change those seconds, and converts back just the edited ones. A toggle
 * kept in the UI state swaps the draggable bar for a detail view with frame ticks and three number
 * boxes. Edits are written straight through the region's pointers, and the result tells the caller
 * whether a stored value differs from what it was on entry.
 */
#include "main/editor/timeline/timeline.hpp"

#include "main/editor/timeline/lane_rows.hpp"
#include "main/project/project.hpp"
#include "main/project/project_edits.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_simulation.hpp"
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

#include <algorithm>
#include <cmath>

namespace pyrelith {

namespace {

using qui::Unit;

}  // namespace

// Gives the number of simulation steps per animation frame, reading timestep as steps per second:
// 60 against an animation at 24 frames per second is 2.5. An overridden rate wins even without an
// animation and counts without its sign. With neither, the ratio is 1.
std::optional<double> import_frame_ratio(const graph::Graph_Context& graph, const nodes::Node_Import& node) {
    const nodes::Node_Simulation* sim = single_enabled_simulation(graph);
    double r = sim ? sim->timestep : 60.0;
    const nodes::Import_Asset* asset = node.asset;
    // Covers a missing asset, a negative index for no current animation, and an index past the end
    // of the list.
    const bool has_anim = asset && asset->curr_anim_index >= 0 &&
                          size_t(asset->curr_anim_index) < asset->animations.size();
    if (node.override_fps)
        r /= std::fabs(node.fps);
    else if (has_anim)
        r /= double(asset->animations[size_t(asset->curr_anim_index)].frame_rate);
    else
        r = 1;
    // A frame rate of zero makes the quotient infinite, or NaN for 0 / 0. Such results and
    // nonpositive ones are reported as no ratio, so callers never divide by them.
    if (!std::isfinite(r) || r <= 0) return std::nullopt;
    return r;
}

// Returns 0 when there is no current animation, by the same index checks as in import_frame_ratio.
double import_animation_frames(const nodes::Node_Import& node) {
    const nodes::Import_Asset* asset = node.asset;
    if (!asset || asset->curr_anim_index < 0 || size_t(asset->curr_anim_index) >= asset->animations.size()) return 0;
    return double(asset->animations[size_t(asset->curr_anim_index)].frame_count);
}

qui::Widget_Result ui_timeline_curve_export_node(qui::Context& ctx, Timeline_View& view,
                                                 const nodes::Node_Simulation* simulation, Export_Frame_Region region) {
    Timeline_Context& tc = view.timeline;
    // A simulation stepping at no positive rate gives no time to place
    // frames at: no row.
    if (simulation && !(simulation->timestep > 0 && std::isfinite(simulation->timestep))) return 0;
    // Taken before the stride is raised to at least 1, so that correction alone already counts as
    // a change.
    const double entry[3] = {*region.first_frame, *region.num_frames, *region.stride};
    const double s = ctx.style.scale;
    const double pps = tc.pixels_per_second;
    const qui::Io& io = ctx.io;

    const uint64_t state_id = qui::get_id_string(ctx, "#region_state_id");
    bool detail = qui::get_state(ctx, state_id, qui::Basic::of_bool(false)).b;

    *region.stride = std::max(1.0, *region.stride);
    const double rate = simulation ? simulation->timestep : 60.0;
    // Seconds per frame, with rates of 1 or less counted as one second a frame. At rate 60, first
    // frame 30, 120 frames and stride 2 give a start of 0.5 s and a duration of 120 * 2 / 60 = 4
    // s.
    const double spf = rate > 1 ? 1 / rate : 1;
    const double stride = std::round(*region.stride);
    double start = *region.first_frame * spf;
    double duration = *region.num_frames * stride * spf;

    // Must come before the row's rectangle is taken, so this height follows the toggle as it stood
    // at the start of the frame.
    if (detail) qui::layout(ctx, {}, {Unit(110)}, false);
    qui::draw_row_background(ctx, qui::Color_Id::Background2);

    // The label area: "Duration", the detail-view toggle and the duration.
    const qui::Rect row = qui::layout_next(ctx);
    const int32_t divider = ctx.style.size(qui::Size_Id::Divider);
    const qui::Rect label_area{row.x, row.y + divider, row.w, std::max(0, row.h - 2 * divider)};
    const int32_t line_h = lane_px(ctx, 20);
    qui::push_layout(ctx, label_area);
    qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit());
    // The duration box takes what "Duration" and the buttons leave, so it
    // grows with the name column; it keeps at least its narrow width, the
    // name giving way first.
    const qui_renderer::Font* font = qui::style_font(ctx, qui::Font_Id::Font);
    const int32_t name_w =
        (font ? qui::text_width_font("Duration", font) : 0) + 2 * ctx.style.size(qui::Size_Id::Padding_X);
    // The sum of the fixed columns in the layout below. The two must be changed together, or the
    // duration box no longer fits the space.
    const int32_t others = qui::unit_to_i32(ctx, Unit(22)) + qui::unit_to_i32(ctx, Unit(4)) +
                           2 * qui::unit_to_i32(ctx, Unit(20));
    const int32_t box_w = std::max(qui::unit_to_i32(ctx, Unit(80)), label_area.w - name_w - others);
    qui::layout(ctx, {Unit(0), Unit(22), Unit(4), Unit(-box_w), Unit(20), Unit(20)}, {Unit(20)}, true);
    qui::label(ctx, "Duration", qui::Color_Id::Text_Dim);
    qui::push_color(ctx, qui::Color_Id::Widget,
                    detail ? ctx.style.color(qui::Color_Id::Selected) : qui_renderer::Color{});
    if (qui::icon_toggle_button(ctx, "##toggle_curve", detail, "animation_curve_mode", "animation_curve_mode_active",
                                qui::HAND_CURSOR) &
        qui::CHANGED)
        qui::set_state(ctx, state_id, qui::Basic::of_bool(detail));
    qui::pop_color(ctx);
    qui::tooltip_text(ctx, "Toggle Curve Editor");
    qui::layout_next(ctx);
    qui::push_color(ctx, qui::Color_Id::Widget, with_alpha(ctx.style.color(qui::Color_Id::Dynamic_Accent), 0.07));
    // Written back only when edited: start / spf need not give the stored
    // frame count back exactly, and an untouched row reports no change.
    bool start_edited = false;
    bool duration_edited = (ui_time_number_box(ctx, view, "#time_text", &duration, false, 0) & qui::CHANGED) != 0;
    qui::pop_color(ctx);
    qui::pop_size(ctx);
    qui::pop_layout(ctx);
    // The label area under its first line. It has room for the number boxes only when the taller
    // detail row was laid out.
    const qui::Rect fill_cell{label_area.x, label_area.y + line_h, label_area.w, std::max(0, label_area.h - line_h)};

    // The region bar.
    const qui::Rect lane = get_lane_rect(ctx, tc, row);
    qui::push_clip_rect(ctx, lane, true, qui::SQUARE);
    const int32_t inset = lane_px(ctx, 4);
    qui::Rect bar;
    bar.x = lane.x + qui::to_px(start * pps * s - tc.scroll_x);
    bar.y = lane.y + inset;
    // The right edge is converted from its own time and the left edge subtracted, so it stays put
    // when rounding shifts the left one.
    bar.w = qui::to_px(s * pps * (start + duration) - tc.scroll_x) - (bar.x - lane.x);
    bar.h = lane.h - 2 * inset;
    const uint64_t bar_id = qui::get_id_string(ctx, "#animation_region");
    // The resize handle lies on the bar's right end and goes first, with
    // hover priority, so that a press there stretches rather than moves.
    const int32_t hw = std::min(lane_px(ctx, 8), std::max(0, bar.w / 2));
    const qui::Rect handle{bar.x + bar.w - hw, bar.y, hw, bar.h};
    const uint64_t handle_id = qui::get_id_string(ctx, "#resize_handle");
    // In the detail view the bar cannot be stretched, and the zero result makes every later test
    // on the handle fail.
    const qui::Widget_Result hr = detail ? qui::Widget_Result(0) : qui::update_widget(ctx, handle_id, handle, qui::HOVER_PRIORITY);
    const qui::Widget_Result bar_r = qui::update_widget(ctx, bar_id, bar, 0);

    if (bar_r & qui::RIGHT_CLICK) qui::open_popup(ctx, "#context_menu");
    if (qui::begin_window(ctx, "#context_menu", {}, {}, qui::menu_window_flags)) {
        qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit());
        qui::layout(ctx, {Unit(qui::Size_Id::Width)}, {Unit(qui::Size_Id::Menu_Item_Height)}, true);
        if (qui::menu_item(ctx, "Set Loop Region Here") & qui::LEFT_CLICK) {
            set_loop_region(view.project, {start, start + duration});
            // The call is a toggle, so it is made only while looping is off; otherwise it would
            // switch the loop off.
            if (!view.project.settings.loop) toggle_loop(view.project);
        }
        qui::pop_size(ctx);
        qui::end_window(ctx);
    }

    const qui_renderer::Color accent = ctx.style.color(qui::Color_Id::Dynamic_Accent);
    bool released = false;
    if (detail) {
        qui::draw_rect_rounded(ctx, bar, ctx.style.color(qui::Color_Id::Background3),
                               ctx.style.size(qui::Size_Id::Corner_Radius), qui_renderer::All_Corners);
        if (ctx.hover_id == bar_id)
            qui::draw_rect(ctx, {io.mouse_pos[0], bar.y, lane_px(ctx, 1), bar.h},
                           with_alpha(ctx.style.color(qui::Color_Id::Dimmer), 0.3));
    } else {
        const double px_per_s = s * pps;
        // The value at the press is stored, and each held frame works from it and the total mouse
        // travel, so rounding does not add up. At 100 pixels per second, a start of 2 s dragged by
        // 50 pixels becomes 2.5 s.
        if (bar_r & qui::ACTIVATED) ctx.io.active_in_value[0] = start;
        if (bar_r & qui::HELD) start_edited = true;
        if (bar_r & qui::HELD)
            start = std::max(0.0, (io.mouse_pos[0] - io.mouse_pressed_pos[0]) / px_per_s + io.active_in_value[0]);

        const bool handle_hot = ctx.hover_id == handle_id || ctx.active_id == handle_id;
        if (handle_hot) ctx.io.mouse_cursor = qui::Mouse_Cursor::Horizontal_Resize;
        if (hr & qui::ACTIVATED) ctx.io.active_in_value[0] = duration;
        if (hr & qui::HELD) {
            duration_edited = true;
            // Four simulation frames, about 0.067 s at rate 60. A larger stride covers that time
            // with fewer exported frames: at stride 4 it is a single one.
            const double minimum = rate > 1 ? 4 / rate : 4;
            duration = std::max(minimum, (io.mouse_pos[0] - io.mouse_pressed_pos[0]) / px_per_s + io.active_in_value[0]);
        }
        released = ((bar_r | hr) & qui::DEACTIVATED) != 0;

        const double b = handle_hot ? 0.25 : 0.2;
        const double limit = region.frame_limit, frames = *region.num_frames;
        // A limit of zero or less means that there is none. A limit of 50 in 200 frames fills 100
        // of 400 pixels, and the rest is drawn in the plain text colour. An empty region takes the
        // first case, so there is no division by zero.
        const int32_t filled =
            (limit <= 0 || limit >= frames) ? bar.w : qui::to_px(double(bar.w) * limit / frames);
        qui::push_clip_rect(ctx, bar, true, qui::SQUARE);
        qui::draw_rect(ctx, {bar.x, bar.y, std::max(0, filled), bar.h}, with_alpha(accent, b));
        qui::draw_rect(ctx, {bar.x + filled, bar.y, std::max(0, bar.w - filled), bar.h},
                       with_alpha(ctx.style.color(qui::Color_Id::Text), b * 0.5));
        qui::pop_clip(ctx);
    }

    // Reverses the conversion above: 0.5 s at rate 60 is frame 30 again, and 4 s at stride 2 is
    // 120 frames.
    if (start_edited) *region.first_frame = start / spf;
    if (duration_edited) *region.num_frames = duration / stride / spf;
    // Whole frames are restored only when the mouse is let go. During the drag the values stay
    // fractional so that the bar follows the mouse smoothly.
    if (released) {
        *region.first_frame = std::round(*region.first_frame);
        *region.num_frames = std::round(*region.num_frames);
    }

    if (detail) {
        const double n = *region.num_frames;
        qui::push_clip_rect(ctx, bar, true, qui::SQUARE);
        if (n >= 1 && bar.w > 0) {
            const int32_t tick_w = lane_px(ctx, 1);
            const qui_renderer::Color tick = with_alpha(accent, 0.3);
            const double step = double(bar.w) / std::max(n, 1.0);
            const double count = std::trunc(n);
            if (step <= tick_w) {
                // Ticks closer than their width cover the bar: one rect
                // draws what they would, however many frames there are.
                const int32_t w = qui::to_px((count - 1) * step) + tick_w;
                qui::draw_rect(ctx, {bar.x, bar.y, std::min(w, bar.w), bar.h}, tick);
            } else {
                // Only the ticks inside the clip: a long region scrolled
                // mostly out of view costs what is drawn.
                const qui::Rect clip = ctx.clip_stack.empty() ? bar : ctx.clip_stack.back();
                // With the bar at -1000, the clip starting at 0, a step of 10 and ticks 1 wide,
                // the first index is floor(99.9) = 99. Subtracting the tick's width keeps a tick
                // that is only partly inside the clip.
                const double first = std::max(0.0, std::floor(double(clip.x - bar.x - tick_w) / step));
                const double last = std::min(count, std::ceil(double(clip.x + clip.w - bar.x) / step) + 1);
                for (double k = first; k < last; ++k)
                    qui::draw_rect(ctx, {qui::to_px(bar.x + k * step), bar.y, tick_w, bar.h}, tick);
            }
        }
        qui::pop_clip(ctx);
        if (ctx.hover_id == bar_id && bar.w > 0) {
            ctx.last_rect = {io.mouse_pos[0], bar.y, 1, bar.h};
            // The share of the bar left of the mouse times the region's length in seconds: halfway
            // through 120 frames of stride 2 at rate 60 is 2 s. Time and frame both count from the
            // region's start, and the frame shown is a simulation frame, here 120, not an exported
            // one.
            const double t = double(io.mouse_pos[0] - bar.x) / bar.w * (stride * n / std::max(rate, 1.0));
            const bool shown = qui::tooltip(ctx, {}, true);
            if (shown) {
                qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit());
                qui::layout(ctx, {Unit(46), Unit(60)}, {}, true);
                std::string& text = tc.lanes_scratch.text;
                qui::label_dotted(ctx, "Time");
                text = std::to_string(t) + " s";
                qui::label(ctx, text);
                qui::label_dotted(ctx, "Frame");
                text = std::to_string(int64_t(std::llround(t * rate)));
                qui::label(ctx, text);
                qui::pop_size(ctx);
            }
            // Called whether or not the tooltip was shown; the flag carries that on.
            qui::deferred_end_tooltip(ctx, shown);
        }
    }
    qui::pop_clip(ctx);

    if (detail) {
        const int32_t two = lane_px(ctx, 2);
        qui::push_layout(ctx, {fill_cell.x, fill_cell.y + two, fill_cell.w, std::max(0, fill_cell.h - 2 * two)});
        qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit());
        qui::layout(ctx, {Unit(0), Unit(80), Unit(40)}, {Unit(20)}, true);
        struct Box {
            const char* label;
            const char* id;
            double* field;
            double lo, hi;
        };
        const Box boxes[] = {
            {"Frames:", "##frames", region.num_frames, 1, 2048},
            {"Stride:", "##stride-frame", region.stride, 1, 2048},
            {"First Frame:", "##first-frame", region.first_frame, 0, 1000000},
        };
        // The boxes show the stored values as they are and hold only what
        // is typed to their ranges: looking at a region never changes it.
        for (const Box& box : boxes) {
            qui::label(ctx, box.label);
            // The box edits a copy, so an unusable entry such as NaN never reaches the stored
            // value.
            double typed = *box.field;
            const qui::Widget_Result r = qui::number_box_f64(ctx, box.id, typed, "f", box.lo, box.hi, "%.0f",
                                                             qui::NO_MIN_CLAMP | qui::NO_MAX_CLAMP);
            if ((r & qui::CHANGED) && std::isfinite(typed))
                *box.field = std::round(std::clamp(typed, box.lo, box.hi));
            qui::layout_next(ctx);
        }
        qui::pop_size(ctx);
        qui::pop_layout(ctx);
        qui::layout(ctx, {}, {Unit(qui::Size_Id::Height)}, false);
    }

    // Leaves the bar, not the last number box, as the rectangle that a following tooltip would be
    // anchored to.
    ctx.last_rect = bar;
    // Exact comparison works because values are written back only when edited, so conversion
    // errors cannot appear as changes.
    const bool changed =
        *region.first_frame != entry[0] || *region.num_frames != entry[1] || *region.stride != entry[2];
    return changed ? qui::CHANGED : qui::Widget_Result(0);
}

}  // namespace pyrelith
