#pragma once
// The whole life of the process: every service and the window start in a
// fixed order, the GPU programs compile behind the splash, the frame loop
// runs until the window context's `quit` is set, and everything stops again
// in the reverse order. The next steps of start-up (the start project,
// shortcuts, the frame and post-frame procedures) hook in where marked.

#include <span>
#include <string_view>

namespace pyrelith {

struct App;

// Exit statuses of the process.
inline constexpr int exit_normal = 0;
inline constexpr int exit_declined_integrated_graphics = 1;
inline constexpr int exit_no_window = 2;
// The graphics driver lacks something the program cannot run without (the
// same status as a command-line export that fails).
inline constexpr int exit_driver_lacks_capability = 4;
// The shut-down after the frame loop did not end within its bound and was
// cut short (shell/shutdown_watch.hpp).
inline constexpr int exit_shut_down_cut_short = 6;

// Runs start-up, the frame loop and the shutdown on `app`; the exit status.
int run_application(App& app, std::span<const std::string_view> args);

// The shutdown steps after the frame loop, ending with "Exiting ..." and the
// core services.
void shut_down(App& app);

}  // namespace pyrelith
