/*
 * Runs playback, frame commands and the transport bar of the tab, all acting on the frame and
 * playing fields of one Export_Preview_State. On each call ui_export_preview picks the node,
 * counts its frames and advances the clock before it draws the preview. Commands and the transport
 * bar come after that, so a frame they choose reaches the preview section on the next call. The
 * frame count is worked out anew on each call and can shrink, which is why the helpers clamp the
 * stored frame before using it.
 */
#include "main/editor/viewport/export_tab.hpp"

#include "main/editor/viewport/export_frames.hpp"
#include "main/editor/viewport/export_views.hpp"
#include "main/editor/viewport/viewport_view.hpp"
#include "main/export/export_session.hpp"
#include "nodes/node_render.hpp"
#include "qam/qam.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/panel_tree/panel_tree.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace pyrelith {

namespace ps = pyrelith_simulator;
using qui::Rect;
using qui::Unit;

namespace {

// Handed over together with the state object so that its reads and textures can be released when
// the object is finalized.
void finalize_state(qui::Context*, void* object) {
    release_export_preview_state(*static_cast<Export_Preview_State*>(object));
}

// Halves round away from zero, so 2.5 gives 3. Values that are not finite give 0, and the clamp
// keeps llround within the range of int64_t.
int64_t round_count(double v) {
    if (!std::isfinite(v)) return 0;
    return int64_t(std::llround(std::clamp(v, -1e15, 1e15)));
}

}  // namespace

Export_Preview_State* ui_export_preview_get_ctx(qui::Context& ctx) {
    const uint64_t id = qui::get_id_string(ctx, "#export_preview_state");
    auto [s, existed] = qui::get_state_object_by_id<Export_Preview_State>(ctx, id, finalize_state);
    // Defaults are written only when the object is new; later calls must not overwrite what the
    // user has set.
    if (!existed) {
        s->fps = 60;
        s->loop = true;
        s->skip_frames = true;
        s->channel_mask = 15;
    }
    return s;
}

void release_export_preview_state(Export_Preview_State& s) {
    qam::dispose(s.request);
    qam::dispose(s.pending);
    s.request = s.pending = nullptr;
    // With request null and read_failed clear, the next texture update reads the file again
    // whatever its key is.
    s.cache_key = s.pending_key = 0;
    s.read_failed = false;
    for (ps::Texture_Swap_Chain* chain : {&s.source_texture, &s.display_texture}) {
        if (chain->current_handle) ps::delete_texture_chain(chain);
        *chain = ps::Texture_Swap_Chain{};
    }
    // Coming back starts the clock afresh instead of catching up on the
    // time the tab was hidden.
    s.last_time = 0;
    // Clearing the countdown as well drops any part of a frame period left from before the
    // release.
    s.time_to_next_frame = 0;
}

int64_t export_frame_count(const nodes::Node_Render& node) {
    if (node.export_mode == nodes::Export_Image_Mode::Sequence) return round_count(node.unbounded_num_frames.value);
    const auto& cr = node.cached_sizes.flipbook_col_row;
    const int64_t c = round_count(cr[0].value), r = round_count(cr[1].value);
    if (c <= 0 || r <= 0) return 0;
    // Each factor is at most 2 to the 31st, so the product is at most 2 to the 62nd and fits in
    // int64_t. A larger grid counts as having no frames.
    return c > int64_t(1) << 31 || r > int64_t(1) << 31 ? 0 : c * r;
}

// time_to_next_frame is a countdown that elapsed time lowers, and the frame moves once it falls
// below zero. At 60 fps, a countdown of 0 and 0.04 s elapsed give 2.4 periods, so with skipping on
// the frame moves by 3 and about 0.01 s remains.
void export_playback_step(Export_Preview_State& s, double now, int64_t count) {
    // No time is counted when there was no previous call or when the clock ran backwards.
    const double elapsed = s.last_time > 0 && std::isfinite(now - s.last_time) ? std::max(0.0, now - s.last_time) : 0;
    s.time_to_next_frame -= elapsed;
    if (!(s.time_to_next_frame < 0)) return;
    // The clamp keeps the period finite and above zero for the division below, whatever fps holds.
    const double period = 1.0 / std::clamp(std::isfinite(s.fps) ? s.fps : 60.0, 1.0, 999.0);
    // The number of advances that brings the time left back to >= 0, one
    // at most without skipping.
    double k = 1;
    // The tolerance keeps a rounding error of the clock (1/30 s being a hair
    // more than two periods of 1/60 s) from costing a whole extra frame.
    if (s.skip_frames) k = std::min(std::ceil(-s.time_to_next_frame / period - 1e-6), 1e15);
    // For a very small overrun the tolerance can bring the rounded value down to 0, yet one frame
    // is due, so at least one is taken.
    k = std::max(k, 1.0);
    s.time_to_next_frame += k * period;
    // Time still owed is forgiven, so with skipping off a slow display plays slower instead of
    // rushing to catch up later.
    if (s.time_to_next_frame < 0) s.time_to_next_frame = 0;
    if (count <= 0) {
        s.frame = 0;
        if (!s.loop) s.playing = false;
        return;
    }
    const int64_t f = std::clamp<int64_t>(s.frame, 0, count - 1);
    const int64_t steps = int64_t(k);
    // At frame 8 of 10, two steps reach the end: 2 >= 10 - 8 holds, the frame becomes 0, and
    // playback stops there unless loop is on.
    const bool wrapped = steps >= count - f;
    // Reducing the steps first keeps both terms below count, so the unsigned sum cannot overflow.
    s.frame = int64_t((uint64_t(f) + uint64_t(steps % count)) % uint64_t(count));
    if (wrapped && !s.loop) s.playing = false;
}

void export_frame_commands(qui::Context& ctx, Export_Preview_State& s, int64_t count) {
    if (qui::performed_shortcut(ctx, "pause")) {
        s.playing = !s.playing;
    } else if (qui::performed_shortcut(ctx, "previous-export-frame")) {
        s.playing = false;
        // Frames 0 and 1 both lead to 0, and so does a negative frame.
        s.frame = s.frame >= 2 ? s.frame - 1 : 0;
    } else if (qui::performed_shortcut(ctx, "next-export-frame")) {
        // Without frames count - 1 is negative, and the command then leaves both the frame and the
        // playing flag alone.
        const int64_t v = std::min(s.frame + 1, count - 1);
        if (v >= 0) {
            s.playing = false;
            s.frame = v;
        }
    } else if (qui::performed_shortcut(ctx, "first-export-frame")) {
        s.playing = false;
        s.frame = 0;
    } else if (qui::performed_shortcut(ctx, "last-export-frame")) {
        const int64_t v = count - 1;
        if (v >= 0) {
            s.playing = false;
            s.frame = v;
        }
    }
}

// Frame 0 sits on the left edge and the last frame on the right, so the width is split into count
// - 1 gaps. A width of 991 with 100 frames gives a step of about 10.01; at scale 2 the density is
// 991 / 2 / 100 = 4.955, which selects a label interval of 10. Fewer than two frames have no gap
// to divide by.
Export_Ruler export_ruler(int32_t inner_width, double scale, int64_t count) {
    Export_Ruler r;
    if (count < 2 || inner_width <= 0) return r;
    r.valid = true;
    r.step = std::max(double(inner_width) / double(count - 1), 0.001);
    r.density = std::max(double(inner_width) / std::max(scale, 1e-6) / double(count), 0.001);
    const double d = r.density;
    r.label_interval = d < 0.1 ? 500 : d < 0.4 ? 250 : d < 0.7 ? 100 : d < 1 ? 40 : d < 2 ? 20 : 10;
    return r;
}

// The density is cut to whole pixels, and more ticks appear as it grows. At 4.95 the value is 4,
// so frames 4, 6, 14 and 16 get ticks; from 13 on each frame does.
bool export_ruler_tick(double density, int64_t i) {
    const int64_t p = int64_t(std::min(density, 1e9));
    const int64_t m = i % 10;
    if (p < 2) return false;
    if (p == 2) return m == 5;
    if (p <= 6) return m == 4 || m == 6;
    if (p <= 12) return i % 2 == 0;
    return true;
}

int64_t export_scrub_frame(int32_t mouse_x, int32_t inner_x, int32_t inner_width, int64_t count) {
    if (inner_width <= 0 || count <= 0) return -1;
    // The width is split into count equal cells: 50 pixels into a strip 200 wide with 10 frames is
    // 50 * 10 / 200 = frame 2. A pointer beyond either end gives the first or last frame.
    const int64_t v = (int64_t(mouse_x) - inner_x) * count / inner_width;
    return std::clamp<int64_t>(v, 0, count - 1);
}

namespace {

// The resume flag is set only if playback was running, so a scrub that began while paused stays
// paused afterwards. Repeated calls during a drag leave the flag as it is.
void pause_for_scrub(Export_Preview_State& s) {
    if (s.playing) {
        s.playing = false;
        s.resume_after_scrub = true;
    }
}

void frame_ruler(qui::Context& ctx, Export_Preview_State& s, int64_t count) {
    const qui::Style& st = ctx.style;
    qui::push_id_string(ctx, "#export_preview_timeruler");
    const Rect cell = qui::layout_next(ctx, true);
    const uint64_t main_id = qui::get_id_string(ctx, "#main");
    const qui::Widget_Result main_result = qui::update_widget(ctx, main_id, cell, 0);
    qui::draw_rect_rounded(ctx, cell, st.color(qui::Color_Id::Widget), st.size(qui::Size_Id::Corner_Radius), qui_renderer::All_Corners);
    const int32_t r6 = qui::unit_to_i32(ctx, Unit(6));
    const Rect inner{cell.x + 2 * r6, cell.y, cell.w - 4 * r6, cell.h};
    const Export_Ruler ruler = export_ruler(inner.w, st.scale, count);
    if (ruler.valid) {
        const int32_t w1 = qui::unit_to_i32(ctx, Unit(1)), h4 = qui::unit_to_i32(ctx, Unit(4));
        char text[32];
        // Only frames that draw something are visited, so the ruler costs its
        // width, never the frame count: every frame while frames carry ticks
        // (two pixels or more apart), else only the labelled ones, whose
        // interval grows tenfold until labels stand 20 pixels apart.
        int64_t label_every = ruler.label_interval;
        while (double(label_every) * ruler.step < 20 * st.scale && label_every < count) label_every *= 10;
        // With 100001 frames over 1000 pixels at scale 1 the step is 0.01. The first interval of
        // 500 frames spans just 5 pixels, so it grows to 5000 frames, or 50 pixels, and only
        // multiples of 5000 are visited.
        const int64_t every = int64_t(std::min(ruler.density, 1e9)) >= 2 ? 1 : label_every;
        int64_t i = 0;
        // x stays a double and is cut to a pixel separately for each mark, so the truncation does
        // not add up along the ruler.
        for (double x = inner.x; x <= inner.x + inner.w && i < count; x += ruler.step * double(every), i += every) {
            const int32_t xi = int32_t(x);
            // A label takes the place of the tick on its frame.
            if (i % label_every == 0) {
                std::snprintf(text, sizeof text, "%lld", static_cast<long long>(i));
                qui::draw_widget_text_color(ctx, {xi - w1 / 2 - 200, inner.y, 400, inner.h}, text,
                                            st.color(qui::Color_Id::Text_Dim), qui::Font_Id::Font_Small,
                                            qui::ALIGN_CENTER | qui::NO_TRUNCATE);
            } else if (export_ruler_tick(ruler.density, i)) {
                qui::draw_rect(ctx, {xi - w1 / 2, inner.y + (inner.h - h4) / 2, w1, h4},
                               st.color(qui::Color_Id::Dimmer));
            }
        }
    }
    uint64_t playhead_id = 0;
    if (count >= 1 && inner.w > 0) {
        // A single frame has no valid ruler but still gets a playhead, placed at the left end with
        // a step of 0.
        const double step = ruler.valid ? ruler.step : 0;
        const int64_t f = std::clamp<int64_t>(s.frame, 0, count - 1);
        const Rect head{inner.x + int32_t(step * double(f)) - qui::unit_to_i32(ctx, Unit(5)),
                        inner.y + inner.h - qui::unit_to_i32(ctx, Unit(4)), qui::unit_to_i32(ctx, Unit(9)),
                        qui::unit_to_i32(ctx, Unit(12))};
        qui::layout_push_next(ctx, head);
        const Rect hr = qui::layout_next(ctx, true);
        playhead_id = qui::get_id_string(ctx, "#playhead");
        qui::update_widget(ctx, playhead_id, hr, 0);
        const qui::Icon_State state = ctx.active_id == playhead_id ? qui::Icon_State::Active
                                      : ctx.hover_id == playhead_id ? qui::Icon_State::Hover
                                                                    : qui::Icon_State::Normal;
        qui::draw_widget_icon_state(ctx, hr, "scrubber", state);
    }
    // playhead_id remains 0 when no playhead was drawn, and the extra test keeps that from
    // matching an active_id of 0.
    const bool active = ctx.active_id == main_id || (playhead_id != 0 && ctx.active_id == playhead_id);
    if (active) {
        const int64_t f = export_scrub_frame(ctx.io.mouse_pos[0], inner.x, inner.w, count);
        if (f >= 0) {
            s.frame = f;
            pause_for_scrub(s);
        }
    } else if (main_result & qui::HELD) {
        // A held press that is not active pauses playback but does not move the frame yet.
        pause_for_scrub(s);
    } else if (s.resume_after_scrub) {
        // Reached only once the ruler is neither active nor held. Clearing the flag makes the
        // resume happen once, so a later pause is not undone.
        s.playing = true;
        s.resume_after_scrub = false;
    }
    qui::pop_id(ctx);
}

void transport_bar(qui::Context& ctx, Export_Preview_State& s, int64_t count) {
    qui::layout_begin_column(ctx, Unit(qui::Size_Id::Content_Padding_X), Unit(qui::Size_Id::Padding_Y));
    // The five widths belong, in order, to the button group, the toggles, the frame box, the ruler
    // and the fps box; the calls below must keep that order.
    qui::layout(ctx, {Unit(126), Unit(51), Unit(46), Unit(0), Unit(56)}, {Unit(0)});
    const qui::Widget_Flags f = qui::SQUARE | qui::HAND_CURSOR | qui::ALIGN_CENTER;
    qui::begin_hgroup(ctx, 5);
    // The stepping buttons perform the shortcuts that export_frame_commands tests for, so a click
    // and a key press share the same limits and both stop playback.
    if (qui::button(ctx, "##start", "timeline_start", f) & qui::SUBMITTED)
        qui::perform_shortcut(ctx, "first-export-frame");
    qui::tooltip_text(ctx, "Go To Start");
    if (qui::button(ctx, "##backward", "timeline_backward", f) & qui::SUBMITTED)
        qui::perform_shortcut(ctx, "previous-export-frame");
    qui::tooltip_text(ctx, "Previous Frame");
    if (qui::button(ctx, "##play/pause", s.playing ? "pause_timeline" : "play_timeline", f) & qui::SUBMITTED)
        s.playing = !s.playing;
    qui::tooltip_shortcut(ctx, "pause");
    if (qui::button(ctx, "##forward", "timeline_forward", f) & qui::SUBMITTED)
        qui::perform_shortcut(ctx, "next-export-frame");
    qui::tooltip_text(ctx, "Next Frame");
    if (qui::button(ctx, "##end", "timeline_end", f) & qui::SUBMITTED)
        qui::perform_shortcut(ctx, "last-export-frame");
    qui::tooltip_text(ctx, "Go To End");
    qui::end_group(ctx);

    qui::begin_hgroup(ctx, 2);
    qui::icon_toggle_button(ctx, "##toggle_loop", s.loop, "loop_timeline", "loop_timeline_active");
    qui::tooltip_text(ctx, "Toggle Loop");
    qui::icon_toggle_button(ctx, "##toggle_skip_frames", s.skip_frames, "timeline_skip_frames",
                            "timeline_skip_frames_active");
    qui::tooltip_text(ctx, "Frames will be skipped if they can't be loaded fast enough to maintain realtime playback");
    qui::end_group(ctx);

    // With no frames the box has nothing to choose from: it shows 0.
    const int64_t last = std::max<int64_t>(count - 1, 0);
    // The frame is brought into range before the box sees it, because the count may have dropped
    // since the last call.
    if (s.frame < 0 || s.frame > last) s.frame = std::clamp<int64_t>(s.frame, 0, last);
    qui::integer_box<int64_t>(ctx, "#current_frame", s.frame, 0, last, "f", last == 0 ? qui::DISABLED : 0);
    frame_ruler(ctx, s, count);
    qui::number_box_f64(ctx, "#fps", s.fps, "fps", 1, 999, "%.0f");
    qui::layout_end_column(ctx);
}

}  // namespace

// The id pushed at the start has to be popped on each way out, including both early returns.
void ui_export_preview(qui::Context& ctx, const Viewport_View& view, Rect menu, Export_Preview_State& s) {
    qui::push_id_string(ctx, "#export_preview");
    nodes::Node_Render* node = ui_export_choose_node(ctx, view);
    if (!node) {
        qui::pop_id(ctx);
        return;
    }
    qui::layout_push_next(ctx, menu);
    ui_export_preview_menu_bar(ctx, *node, s);
    if (ui_export_check(ctx, view, *node)) {
        qui::pop_id(ctx);
        return;
    }
    // This comes before the count because a flipbook's frame count is read from cached_sizes.
    if (export_sizes_unset(node->cached_sizes)) node->cached_sizes = node->sizes;
    const int64_t count = export_frame_count(*node);

    const bool running = view.export_session.state.running;
    // The clock stands still while an export is running, even if playing is set. During playback
    // each step asks for another redraw, so frames go on without any input.
    if (!running && s.playing) {
        export_playback_step(s, ctx.current_time, count);
        view.redraw_requested = true;
    }
    // Stored while paused or exporting too, so that time is not counted as elapsed once playback
    // goes on.
    s.last_time = ctx.current_time;

    qui::push_color(ctx, qui::Color_Id::Divider, {0, 0, 0, 0});
    qui_panel_tree::hvsplit(ctx, "#main_line_timeline_split", true, nullptr, true, 50);
    qui::pop_color(ctx);
    // The split yields two cells and they are taken in order, the preview first and the transport
    // bar second.
    const Rect preview = qui::layout_next(ctx, true);
    const Rect transport = qui::layout_next(ctx, true);
    // The zoom area runs from the top of the preview to the bottom of the transport bar, including
    // any gap between them.
    export_preview_wheel_zoom(ctx, *node, {preview.x, preview.y, preview.w, transport.y + transport.h - preview.y});

    qui::push_font(ctx, qui::Font_Id::Font, qui::style_font(ctx, qui::Font_Id::Font_Small));
    qui::layout_push_next(ctx, preview);
    ui_export_preview_main_section(ctx, view, *node, s, count);
    export_frame_commands(ctx, s, count);
    qui::end_panel(ctx, 0);
    qui::pop_font(ctx);

    qui::push_layout(ctx, transport);
    qui::layout(ctx, {Unit(0)}, {Unit(0)});
    transport_bar(ctx, s, count);
    qui::pop_layout(ctx);
    // A read in flight is polled on the next frame, which must come without
    // waiting for input.
    if (s.pending) view.redraw_requested = true;
    qui::pop_id(ctx);
}

}  // namespace pyrelith
