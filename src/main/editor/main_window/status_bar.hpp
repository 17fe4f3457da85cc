#pragma once
// The strip at the bottom of the editor: while the recovery autosave fails,
// why (in the error colour); for ten seconds after an export, what it
// wrote (in the attention colour when it was stopped early); the hints
// panels added this frame on the left; the program's version on the right
// (a double-click copies it to the clipboard). The version always shows whole; the first notice or
// hint that does not fit before it ends in an ellipsis and the rest wait.

#include "qui/composite/status_bar.hpp"
#include "qui/context.hpp"

#include <string_view>

namespace pyrelith {

// What the strip shows in a frame; built by the frame (`ui_main`), never kept.
struct Status_Bar_View {
    // The hints the panels added this frame; emptied once drawn.
    qui_status_bar::Status_Bar& hints;
    // Why the recovery autosave fails, for as long as it does ("" while it
    // writes).
    std::string_view recovery_notice;
    // What the last export wrote ("" when nothing to tell) and when it ended
    // (toolkit clock seconds).
    std::string_view export_notice;
    double export_end_time = 0;
    // The export was stopped before its end: the notice is a warning.
    bool export_stopped = false;
};

// Draws the strip in the next cell and empties the frame's hint list.
void ui_status_bar(qui::Context& ctx, const Status_Bar_View& view);

}  // namespace pyrelith
