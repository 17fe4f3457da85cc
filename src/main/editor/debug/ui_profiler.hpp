#pragma once
// The profiler window: for one recent frame of the profiler's ring, its
// number and CPU time, the GPU timestamp-query counts, a pause switch, the
// CPU and GPU bar trees of every thread (click a bar to focus it, Up Parent
// or Reset to go back) and the JSON export of the shown frame. Opened and
// closed by "toggle-profiler"; main thread only.

#include "main/editor/debug/profiler_stats.hpp"
#include "qui/context.hpp"

namespace pyrelith {

struct App;

// Draws the window while it is open.
void ui_profiler(qui::Context& ctx, App& app);

}  // namespace pyrelith
