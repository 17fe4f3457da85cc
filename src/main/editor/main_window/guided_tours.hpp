#pragma once
// The guided-tours panel beside the editor: one entry per tour; a click
// starts it (on a new project, after the unsaved-changes question).

#include "qui/context.hpp"

namespace pyrelith {

struct App;

void ui_guided_tours_panel(qui::Context& ctx, App& app);

}  // namespace pyrelith
