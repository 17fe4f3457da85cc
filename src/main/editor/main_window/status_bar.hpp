#pragma once
// The strip at the bottom of the editor: for ten seconds after an export
// that wrote volumes, what it wrote; the hints panels added this frame on
// the left; the program's version on the right (a double-click copies it
// to the clipboard).

#include "qui/context.hpp"

namespace pyrelith {

struct App;

// Draws the strip in the next cell and empties the frame's hint list.
void ui_status_bar(qui::Context& ctx, App& app);

}  // namespace pyrelith
