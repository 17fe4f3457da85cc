#pragma once
// The connection to the X server after the window is open. Xlib's own
// handlers end the process with exit() on a failed request or a lost
// connection, in the middle of a frame; these end it in order instead. A
// request that fails on the window itself (another client destroyed it, as a
// forced close does) is logged and ends the frame loop, and the shut-down
// runs as after "quit", keeping the project's unsaved changes in the
// recovery file. A lost connection cannot be returned from: the recovery
// file is written, the log files are flushed and the process ends with
// `_exit` (status 2), running no destructor.

#include <cstdint>
#include <string_view>

namespace pyrelith {

struct App;

// Before SDL starts, so that SDL's own handler, which it puts back before it
// closes the display, hands errors on to these. Nothing without Xlib.
void install_x_error_handlers(App& app);
// The window whose failed requests mean it is gone (its X id; 0: none).
void watch_x_window(uint64_t window);
// A request failed on the window: it is gone.
bool x_window_lost();
// After the frame loop ended without asking (the window was lost, an end
// signal came): unsaved changes go to the recovery file, which the
// shut-down then keeps.
void keep_unsaved_changes_in_recovery(App& app);
// A fault that comes once the window is lost (the driver failing on the
// drawable that went with it): logged with `what`, then the run ends as
// after a lost connection, with no box nobody would see.
[[noreturn]] void end_after_window_lost(std::string_view what);

}  // namespace pyrelith
