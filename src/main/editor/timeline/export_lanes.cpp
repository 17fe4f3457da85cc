#include "main/editor/timeline/timeline.hpp"

namespace pyrelith {

qui::Widget_Result ui_timeline_curve_export_node(qui::Context&, App&, Timeline_Context&, const nodes::Node_Simulation*,
                                                 Export_Frame_Region) {
    return 0;
}

}  // namespace pyrelith
