#include "main/editor/timeline/timeline.hpp"

namespace pyrelith {

qui::Rect get_lane_rect(const qui::Context&, qui::Rect row) { return row; }

void ui_timeline_lane(qui::Context&, App&, Timeline_Context&, graph::Node&, int64_t, int64_t,
                      std::span<const std::string_view>, std::span<const qui::Search_Range>) {}

}  // namespace pyrelith
