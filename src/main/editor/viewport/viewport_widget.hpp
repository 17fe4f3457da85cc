#pragma once
// The viewport's scene image in the next cell of the current layout: its
// rectangle and widget id recorded for the next simulation set-up, and the
// toolkit's last widget rectangle left on the image. Main thread only.

#include "qui/context.hpp"

namespace pyrelith {

struct App;

void ui_viewport_widget(qui::Context& ctx, App& app);

}  // namespace pyrelith
