#pragma once
// The profiler window: for one recent frame of the profiler's ring, its
// number and CPU time, the GPU timestamp-query counts, a pause switch, the
// CPU and GPU bar trees of every thread (click a bar to focus it, Up Parent
// or Reset to go back) and the JSON export of the shown frame. Opened and
// closed by "toggle-profiler"; main thread only.

#include "main/editor/debug/profiler_stats.hpp"
#include "qui/context.hpp"

namespace qio {
struct Context;
}

namespace pyrelith {

class Editor_Operations;

// What the window works with in a frame (the main window builds it,
// `build_profiler_view`): its focus and statistics between frames, the
// files its exports go to, and the dialogs that report them.
struct Profiler_View {
    Profiler_Ui_State& state;
    qio::Context& files;
    Editor_Operations& ops;
};

// Draws the window while it is open.
void ui_profiler(qui::Context& ctx, const Profiler_View& view);

}  // namespace pyrelith
