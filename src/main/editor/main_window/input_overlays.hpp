#pragma once
// Overlays that make the user's input visible in screen recordings: the
// input flash (the interface shakes and a colour bar crosses the pointer on
// every press), a cursor drawn by the program, and a panel with the held
// mouse buttons and modifiers and the last key strokes with their commands.
// None of them is saved.

#include "qui/context.hpp"

namespace pyrelith {

struct App;

// Flash, cursor, feedback, in that order, inside the root window.
void ui_input_overlays(qui::Context& ctx, App& app);

}  // namespace pyrelith
