#pragma once
// Overlays that make the user's input visible in screen recordings: the
// input flash (the interface shakes and a colour bar crosses the pointer on
// every press), a cursor drawn by the program, and a panel with the held
// mouse buttons and modifiers and the last key strokes with their commands.
// None of them is saved.

#include "qui/context.hpp"

namespace pyrelith {

struct Main_Window_State;

// Which overlays are on and the main window's record that keeps their
// counters and key history; built by the frame (`ui_main`), never kept.
struct Input_Overlays_View {
    bool input_flash = false;
    bool software_cursor = false;
    bool input_feedback = false;
    Main_Window_State& main_window;
};

// Flash, cursor, feedback, in that order, inside the root window.
void ui_input_overlays(qui::Context& ctx, const Input_Overlays_View& view);

}  // namespace pyrelith
