#pragma once
// Small procedures start-up installs into other components: the fatal-error
// handler (the main thread's failure procedure), the smooth-UI yield (the
// simulator calls it during long GPU work), the procedures of the developer
// key sequences, and the integrated-graphics test of the window start-up.

#include "qui/types.hpp"

#include <source_location>
#include <string>
#include <string_view>

namespace pyrelith {

struct App;

// "A fatal error occurred:\n<prefix>: <message>\nat <file>(<line>:<column>)".
std::string fatal_error_text(std::string_view prefix, std::string_view message, const std::source_location& where);
// Shows `fatal_error_text` in a "Fatal Error" box with one "Ok" button and
// returns after it closes, with the log files stopped after writing every
// pending line; the default report then ends the process. Unattended runs
// log the box instead of waiting.
void fatal_error_handler(std::string_view prefix, std::string_view message, const std::source_location& where);

// The simulator's yield. One extra UI frame while the simulator works, at
// most one per 1/60 s of real time: only with the preference
// `enable_smooth_ui`, after glFinish, and never from inside a frame (the
// window context is `busy` then: the toolkit would refuse the step by
// setting `quit`). False, with no frame, once an end is under way
// (`end_under_way`, before the frame or asked by it): the step stops there.
bool smooth_ui_yield();
// The same on a given application state and time (seconds of the toolkit's
// clock, on which its frame time is measured).
bool smooth_ui_yield(App& app, double now_seconds);

// Each colour becomes (0, m, m / 3, alpha), m its largest of red, green and
// blue; a second application changes nothing.
void tint_style_green(qui::Style& style);
void toggle_input_flash(App& app);
void toggle_input_feedback(App& app);
void toggle_software_cursor(App& app);

// The GL vendor or renderer names an Intel GPU (any letter case).
bool is_integrated_graphics(std::string_view vendor, std::string_view renderer);

}  // namespace pyrelith
