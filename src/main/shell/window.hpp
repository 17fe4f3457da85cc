#pragma once
// The window start-up: the display session decides between a real display
// and a headless run, SDL starts with its hints, and the toolkit opens the
// hidden borderless window with an OpenGL 4.5 core context. Interactive runs
// get a no-error context; test and command-line runs a debug context whose
// GL errors stop the run, so a broken GL call never passes silently.

#include "qio/process.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qui_sdl {
struct Context;
}

namespace pyrelith {

struct App;

enum class Display_Kind : uint8_t {
    Display,   // a display server: the session the environment names
    Headless,  // none, but the run needs no screen: offscreen video and the "null" session
    None,      // none, and the run needs one
};

// From XDG_SESSION_TYPE, DISPLAY and WAYLAND_DISPLAY: a display server is
// named (DISPLAY or WAYLAND_DISPLAY non-empty, or a session type of "x11" or
// "wayland"); otherwise a run that needs no screen (`screenless`: an export,
// a conversion or a test run that quits by itself) goes headless.
Display_Kind choose_display(const qio::Environment& environment, bool screenless);

struct Window_Start {
    Display_Kind display = Display_Kind::Display;
    bool debug_context = false;  // test and command-line runs
};

// The first window's place and size, x, y, width, height, on a display whose
// area free of panels is `usable` (x, y, width, height): the default size
// centred in it when it fits, else nine tenths of the area on each side that
// is too small, never below the window's minimum; a window larger than the
// area starts at its top-left corner. Where the preferences place the
// window on these displays, that place follows in the first frame.
std::array<int32_t, 4> first_window_rect(std::array<int32_t, 4> usable, int32_t width, int32_t height);
inline constexpr int32_t default_window_width = 1700, default_window_height = 900;

// Whether at least half of the window's rectangle `rect` (x, y, width,
// height) lies on the screens (each x, y, width, height; they may overlap).
// A stored place that does not (its display removed, the file edited, a
// drift of an earlier run) is not one to open the window at.
bool mostly_on_screens(std::array<int32_t, 4> rect, std::span<const std::array<int32_t, 4>> screens);

enum class Window_Opened : uint8_t {
    Yes,
    // No display to reach, or the window or its renderer failed.
    No,
    // The driver would not make the OpenGL 4.5 core context.
    Driver_Refused_Context,
};

// Opens the window and stores its context in `app.gpu.window_ctx`; when no
// window can be made, the reason is logged (and put in `failure` when given,
// one line for standard error), SDL is shut down again, and a driver that
// would not make the OpenGL 4.5 core context is told apart.
Window_Opened start_window(App& app, const Window_Start& start, std::string* failure = nullptr);
// What a run that needs a screen says when there is none.
inline constexpr std::string_view no_display_message =
    "No display server detected: the editor needs an X11 or Wayland display (DISPLAY or WAYLAND_DISPLAY); "
    "a command-line export (--export) runs without one";

// For a driver that refused the OpenGL 4.5 core context (on the same display
// `start` chose): the message naming what the driver lacks and what it
// offers, read from a context of the newest core version it makes (else of
// any version), or saying that it makes none. SDL is shut down again after.
std::string refused_context_shortfall(const Window_Start& start);
// The window system's icon for the main window from encoded image bytes;
// bytes that do not decode to RGBA leave the system's default icon.
void set_window_icon(qui_sdl::Context& window, std::span<const uint8_t> png);

// The window system's swap-interval call: 0 when the interval took, like
// SDL_GL_SetSwapInterval.
using Swap_Interval_Call = int (*)(int interval);

// Asks for the swap interval (-1 adaptive, 0 off, 1 every vertical blank)
// through `call` (null: SDL's). Drivers that cannot tear late refuse -1;
// vsync is then asked for as 1. When nothing is accepted the driver's
// interval stays, which the first refusal of the run logs (as information:
// a driver may well lack the control). Returns the interval that took.
std::optional<int> set_swap_interval(int interval, Swap_Interval_Call call = nullptr);

// Asks whether to continue on integrated graphics; false when the answer is
// "No". Unattended runs answer "Yes".
bool confirm_integrated_graphics();

}  // namespace pyrelith
