#include "main/editor/timeline/timeline.hpp"

namespace pyrelith {

qui::Rect timeline_keys_area_begin(qui::Context&, Timeline_Context&, qui::Rect area, bool) { return area; }

void timeline_keys_area_input(qui::Context&, App&, Timeline_Context&, qui::Rect) {}

}  // namespace pyrelith
