#include "main/editor/timeline/timeline.hpp"

namespace pyrelith {

void ui_timeline_main(qui::Context&, App&, Timeline_Context&) {}

}  // namespace pyrelith
