#pragma once
// One pass of the user interface on the platform layer: events into the
// input state, a renderer frame, the application's frame procedure, the
// end-of-frame bookkeeping, the draw list handed to the backend, then idle
// throttling. The window system is reached through `Platform`, a table the
// SDL layer fills (headless drivers fill it with scripted input).

#include "qui/context.hpp"
#include "qui/test_state.hpp"

#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace qui_sdl {

struct Context;

// What the step needs of the window system.
struct Platform {
    // Turns pending events into the input state; true when any was handled
    // or input is left for the next frame (`qui::input_pending`).
    bool (*process_events)(Context& ctx) = nullptr;
    // The window is minimized.
    bool (*is_minimized)(Context& ctx) = nullptr;
    // Pumps the window system's queue; true when an event is queued there
    // (it stays queued).
    bool (*event_queued)(Context& ctx) = nullptr;
    void (*delay_ms)(Context& ctx, uint32_t ms) = nullptr;
    // First-frame resources: icon atlas, shadow texture, fonts.
    void (*load_first_frame_resources)(Context& ctx) = nullptr;
    // Reloads the style's fonts whose size changed.
    void (*reload_changed_fonts)(Context& ctx) = nullptr;
    // Draws the debug-variables window (called when variables are registered).
    void (*debug_variables_window)(qui::Context& ui) = nullptr;
};

using Frame_Proc = void (*)(Context& ctx, void* user_data);
using Wants_Update_Proc = bool (*)(Context& ctx, void* user_data);

inline constexpr double idle_delay_seconds = 5.0;
inline constexpr uint32_t idle_sleep_ms = 10;

struct Context {
    qui::Context* ui = nullptr;
    void* qts_ctx = nullptr;
    void* qio_ctx = nullptr;
    void* qam_ctx = nullptr;
    bool quit = false;
    void* window = nullptr;
    std::array<void*, qui::mouse_cursor_count> cursors{};
    qui::Mouse_Cursor current_cursor = qui::Mouse_Cursor::Default;
    // Maximised as the user sees it, as of the last events taken
    // (`is_maximized`).
    bool maximized = false;
    // Where no window manager maximises, the program fills the display's
    // usable area itself (`maximize_window`): the normal place and size
    // (screen pixels) it returns to, and the area it filled.
    std::optional<std::array<int32_t, 4>> filled_from;
    std::array<int32_t, 4> filled{};
    // The caption of a borderless window (where a press drags the window):
    // the part of `caption_strip` between the interactive cells at its two
    // ends, as the application last laid it out. Geometry, not hover: the
    // window system asks at the press, before any frame saw the pointer
    // there.
    qui::Rect caption_strip{};
    int32_t caption_left_end = 0, caption_right_start = 0;
    // The pointer left the window (and has not come back): with no button
    // held, nothing in the window is under it.
    bool pointer_left = false;
    // The window system's time of the last move (seconds), once it gave
    // one: moves it gives no time for take this one, so that every move's
    // time comes from one clock.
    double last_move_time = 0;
    bool move_times_known = false;
    double last_activity_time = 0;  // seconds of `clock`
    // When the window last showed a frame it drew (nested ones too), in
    // nanoseconds of the monotonic clock; 0 before the first. Read by other
    // threads: a window that shows nothing new for long is held up.
    std::atomic<int64_t> presented_ns{0};
    // A time of `clock` at which the application wants a frame although no
    // input comes and it asks for no continuous frames (a timer of its own,
    // such as the recovery autosave): the idle wait ends then for one frame
    // and goes on after it. Infinity: none. The application sets it in the
    // frames that keep the timer.
    double wake_time = std::numeric_limits<double>::infinity();
    qui_renderer::Texture* shadow_texture = nullptr;
    qui_renderer::Texture* icons_texture = nullptr;
    Frame_Proc frame_proc = nullptr;
    Frame_Proc post_frame_proc = nullptr;
    Wants_Update_Proc wants_update = nullptr;
    bool busy = true;
    bool first_frame = true;
    void* user_data = nullptr;
    Platform platform;
    // Every time and interval of the toolkit is measured on this clock; a
    // monotonic one, so that setting the wall clock moves nothing.
    double (*clock)() = nullptr;
    // A driven test run's record of each frame (`record_for_tests`): written
    // to `test_state_path` after every frame drawn; the application adds its
    // own lines through `describe_for_tests`. Null when not asked for.
    std::unique_ptr<qui::Test_State> test_state;
    std::string test_state_path, test_state_text;
    void (*describe_for_tests)(Context& ctx, void* user_data, std::string& out) = nullptr;
};

// The point (window pixels) is on the caption.
bool in_caption(const Context& ctx, std::array<int32_t, 2> point);

// Seconds of the monotonic clock.
double get_time();
bool default_wants_update(Context& ctx, void* user_data);

void step(Context& ctx);

// Records every frame for a driven test from now on: after each frame drawn
// the state text goes to `path` (written beside it, then renamed over it, so
// a reader never sees half a file):
//   frame <frames drawn> <top-level frames>
//   title <the window's title>
//   size <width> <height>
// then the application's lines and the toolkit's (qui::write_test_state).
void record_for_tests(Context& ctx, std::string path);
// Writes the state file now (the step calls it after each frame).
void write_test_state_file(Context& ctx);

}  // namespace qui_sdl
