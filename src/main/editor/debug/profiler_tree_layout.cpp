/*
 * Computes the colour and rectangle of a profiler bar from its arguments and the constant colour
 * table alone, so equal input gives equal bars.
 */
#include "main/editor/debug/profiler_tree_layout.hpp"

#include <algorithm>

namespace pyrelith {

qui_renderer::Color profiler_node_color(uint64_t own_id) {
    // The table index wraps, so the last colour blends with the first. For own_id 0x8011 the
    // remainder is 9 and bits 8..15 give t = 0.5, so 0x26A69A and 0x26C6DA mix to 0x26B6BA.
    const uint32_t first = PROFILER_NODE_COLORS[own_id % PROFILER_NODE_COLORS.size()];
    const uint32_t second = PROFILER_NODE_COLORS[(own_id + 1) % PROFILER_NODE_COLORS.size()];
    const double t = static_cast<double>((own_id >> 8) & 255) / 256.0;
    auto mix = [&](int shift) {
        const double a = (first >> shift) & 255, b = (second >> shift) & 255;
        return static_cast<uint8_t>(a * (1.0 - t) + b * t);
    };
    return {mix(16), mix(8), mix(0), 0x66};
}

qui::Rect profiler_child_rect(qui::Rect parent, int64_t span_begin, int64_t span_end, int64_t child_begin,
                              int64_t child_duration, int32_t divider) {
    // In floating point: stamps far apart must not overflow a subtraction.
    const double span = std::max(static_cast<double>(span_end) - static_cast<double>(span_begin), 1.0);
    // For a parent at x 10, 200 wide, spanning 1000 to 2000, a child that begins at 1250 and lasts
    // 500 gets x 60 and width 100.
    const double offset = (static_cast<double>(child_begin) - static_cast<double>(span_begin)) / span;
    const double share = static_cast<double>(child_duration) / span;
    qui::Rect r;
    r.x = parent.x + static_cast<int32_t>(std::clamp(offset, 0.0, 1.0) * parent.w);
    r.w = static_cast<int32_t>(std::clamp(share, 0.0, 1.0) * parent.w);
    r.y = parent.y + parent.h + divider;
    r.h = parent.h;
    return r;
}

}  // namespace pyrelith
