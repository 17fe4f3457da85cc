#include "main/editor/timeline/timeline.hpp"

namespace pyrelith {

void ui_timeline_curve_editor(qui::Context&, App&, Timeline_Context&, qui::Rect) {}

}  // namespace pyrelith
