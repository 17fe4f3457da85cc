#include "qui/sdl/step.hpp"

#include "qui/cut_text.hpp"
#include "qui/input_queue.hpp"
#include "qui/interaction.hpp"
#include "qui/key_routing.hpp"
#include "qui/shortcuts.hpp"
#include "qui/widgets/text_edit.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <time.h>

namespace qui_sdl {
namespace {

double now(const Context& ctx) { return ctx.clock ? ctx.clock() : get_time(); }

bool wants_update(Context& ctx) { return ctx.wants_update && ctx.wants_update(ctx, ctx.user_data); }

bool process_events(Context& ctx) { return ctx.platform.process_events && ctx.platform.process_events(ctx); }

void delay(Context& ctx, uint32_t ms) {
    if (ctx.platform.delay_ms) ctx.platform.delay_ms(ctx, ms);
}

// Frame start: first-frame resources, backend begin, time, resets, shortcuts,
// wheel emulation, font sizes, draw-list reset, the toolkit's own textures.
// False when the backend cannot begin a frame.
bool begin_frame(Context& ctx) {
    BEGIN_BLOCK("Begin Frame");
    qui::Context& ui = *ctx.ui;
    qui::Io& io = ui.io;
    const qui_renderer::Color bg = ui.style.color(qui::Color_Id::Background);
    const float clear[4] = {float(bg.r / 255.0), float(bg.g / 255.0), float(bg.b / 255.0), 1.0f};

    if (ctx.first_frame) {
        if (ctx.platform.load_first_frame_resources) ctx.platform.load_first_frame_resources(ctx);
        ctx.first_frame = false;
        // The start counts as activity. The application shows its window
        // only after the first frame, and a hidden window receives no
        // events: had a slow start-up already used up the idle delay, the
        // first frame would wait for an event that can never come.
        ctx.last_activity_time = now(ctx);
    }

    qui_renderer::Renderer& r = ui.renderer;
    const uint32_t dims[2] = {uint32_t(std::max(io.window_size[0], 0)), uint32_t(std::max(io.window_size[1], 0))};
    if (!r.backend || !r.backend->begin(r.ctx, clear, dims)) return false;

    ui.current_time = now(ctx);
    ++ui.current_frame;
    if (!ui.nested_frame) ++ui.top_level_frame;
    qui::begin_frame_resets(ui);
    // Each key of the frame goes to one owner, the innermost that wants it.
    qui::route_keys(ui);

    if (!ui.modal_window_active) qui::shortcuts_frame_step(ui);

    if (io.use_scroll_wheel_emulation &&
        io.mouse_down == qui::Mouse_Buttons{qui::Mouse_Button::Left, qui::Mouse_Button::Middle})
        io.scroll_delta[1] = io.mouse_delta[0] - io.mouse_delta[1];

    ui.modal_window_active = false;

    if (ctx.platform.reload_changed_fonts) ctx.platform.reload_changed_fonts(ctx);

    qui_renderer::reset_draw_list(*r.draw_list);

    qui_renderer::Texture_Id id = 0;
    if (ctx.icons_texture) r.backend->texture_reference(r.ctx, ctx.icons_texture, &id);
    if (ctx.shadow_texture) r.backend->texture_reference(r.ctx, ctx.shadow_texture, &id);
    return true;
}

}  // namespace

double get_time() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double(ts.tv_sec) * 1e9 + double(ts.tv_nsec)) / 1e9;
}

bool default_wants_update(Context&, void*) { return false; }

bool in_caption(const Context& ctx, std::array<int32_t, 2> p) {
    const qui::Rect& r = ctx.caption_strip;
    return p[1] >= r.y && p[1] < r.y + r.h && p[0] >= std::max(r.x, ctx.caption_left_end) &&
           p[0] < std::min(r.x + r.w, ctx.caption_right_start);
}

void step(Context& ctx) {
    if (ctx.quit || ctx.busy || !ctx.ui) {
        ctx.quit = true;
        return;
    }
    qui::Context& ui = *ctx.ui;
    bool events = process_events(ctx);

    if (!begin_frame(ctx)) {
        ctx.quit = true;
        return;
    }
    const std::array<int32_t, 2> mouse_delta = ui.io.mouse_delta;

    ctx.busy = true;
    if (ctx.frame_proc) {
        BEGIN_BLOCK("Main Loop");
        ctx.frame_proc(ctx, ctx.user_data);
    }
    ctx.busy = false;

    if (!ui.debug_variables.empty() && ctx.platform.debug_variables_window) ctx.platform.debug_variables_window(ui);

    // The tooltip of a cut text the pointer rests on, before the hover
    // bookkeeping moves to the next frame.
    qui::cut_text_end_frame(ui);
    qui::key_routes_end_frame(ui);
    qui::end_frame_bookkeeping(ui);
    // A text edit whose box was not drawn with the keyboard ends with the frame.
    qui::text_edit_end_frame(ui);

    qui_renderer::Renderer& r = ui.renderer;
    qui_renderer::sort_draw_commands(*r.draw_list);
    if (!r.backend->end(r.ctx, *r.draw_list)) {
        ctx.quit = true;
        return;
    }
    ctx.presented_ns.store(int64_t(get_time() * 1e9), std::memory_order_relaxed);
    if (ctx.test_state) write_test_state_file(ctx);

    // Idle throttling: continuous frames while there is activity, and for
    // five seconds after it; then sleep in 10 ms steps until an event is
    // queued, the application wants frames or its wake time comes. A wake
    // time is no activity: it buys one frame, and the wait after it goes on.
    // A frame the application runs from inside a long step (to keep the
    // window alive while it works) never waits: waiting there would hold
    // the step itself, and while the window is still hidden (the first step
    // runs before it is shown) no input can come.
    const bool may_wait = !ui.nested_frame;
    const auto wake_due = [&ctx] { return now(ctx) >= ctx.wake_time; };
    while (may_wait && ctx.platform.is_minimized && ctx.platform.is_minimized(ctx) && !wants_update(ctx) &&
           !wake_due()) {
        events |= process_events(ctx);
        delay(ctx, idle_sleep_ms);
    }
    // Input left in the toolkit's queue is taken by the next frame at once.
    if (events || qui::input_pending(ui.io) || wants_update(ctx) || mouse_delta[0] != 0 || mouse_delta[1] != 0)
        ctx.last_activity_time = now(ctx);
    if (may_wait && ui.current_time - ctx.last_activity_time > idle_delay_seconds) {
        for (;;) {
            if (qui::input_pending(ui.io)) break;
            if (ctx.platform.event_queued && ctx.platform.event_queued(ctx)) break;
            if (wants_update(ctx)) break;
            if (!ctx.platform.delay_ms) break;  // nothing to wait with
            if (wake_due()) return;
            delay(ctx, idle_sleep_ms);
        }
        ctx.last_activity_time = now(ctx);
    }
}

}  // namespace qui_sdl
