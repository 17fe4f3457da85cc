#pragma once
// The frame loop: one pass is the toolkit's step (events, the frame
// procedure, drawing, idle throttling), the post-frame procedure, the
// profiler's frame collection and the optional debugging sleep; the window is
// shown after the first pass, so it never appears before a frame is drawn.

#include <cstdint>

namespace pyrelith {

struct App;

// The pause of the preference `debug_sleep`: whole seconds, then the rest in
// nanoseconds, as the loop sleeps them (the seconds are truncated to 32 bits).
struct Debug_Sleep {
    uint32_t seconds = 0;
    int64_t nanoseconds = 0;
    friend bool operator==(const Debug_Sleep&, const Debug_Sleep&) = default;
};
Debug_Sleep split_debug_sleep(double debug_sleep);

// Runs passes until the window context's `quit` is set (tested at the end of
// a pass, so a begun pass always completes); nothing when it is set already.
// An end asked inside a step (`App_Loop::end_asked`) is settled after the
// next pass's frame: ended, or an export the stopped step left is stopped.
// With `App::loop.quit_after_frames` above 0 the loop also ends after that many
// passes. A command-line export without a display
// (`App::loop.headless_export`) runs `run_headless_export_frame` in place of
// the toolkit's step: it draws nothing.
void run_frame_loop(App& app);

// SIGTERM, SIGINT and SIGHUP in an interactive run (a session's end, a
// service manager, `timeout`, Ctrl+C in the terminal or the terminal
// closing) end the loop after the pass they arrive in, without the Save
// prompt nobody could answer: the caller keeps unsaved changes in the
// recovery file and shuts down as after "quit". Installed after SDL's own
// handlers, which these call on; an idle window wakes for them (the
// application's `wants_update` says so). A SIGHUP ignored at start (nohup)
// stays ignored.
void install_end_signals();
// The signal that ended the loop, or 0.
int end_signal();
// Readable once an end signal came (an eventfd the handler writes to); -1
// before `install_end_signals`.
int end_signal_event_fd();

// The run is ending and the frame loop is to end as soon as it can: the
// window's `quit` is set, an end signal came, the window was lost, or an
// end was asked inside the step (`App_Loop::end_asked`). A step under way
// stops at its next yield.
bool end_under_way(const App& app);

}  // namespace pyrelith
