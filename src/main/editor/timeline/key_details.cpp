#include "main/editor/timeline/timeline.hpp"

namespace pyrelith {

void ui_timeline_key_extra(qui::Context&, App&, Timeline_Context&, graph::Node&, int64_t, int64_t, curve::Key&,
                           qui::Rect) {}

qui::Widget_Result ui_timeline_key_value_widget(qui::Context&, graph::Node&, int64_t, int64_t, curve::Key&,
                                                qui::Widget_Flags) {
    return 0;
}

}  // namespace pyrelith
