#include "main/editor/timeline/timeline.hpp"

namespace pyrelith {

void ui_timeline(qui::Context&, App&) {}

qui::Widget_Result ui_time_number_box(qui::Context&, App&, std::string_view, double*, bool, qui::Widget_Flags) {
    return 0;
}

bool ui_timeline_push_loop_region_color(qui::Context&, App&) { return false; }

}  // namespace pyrelith
