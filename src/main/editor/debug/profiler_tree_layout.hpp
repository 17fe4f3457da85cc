#pragma once
// Geometry and colours of the profiler window's bar trees: every block is a
// bar one row below its parent, placed and sized by its share of the
// parent's time span, coloured from its scope identity so that a block keeps
// its colour in every frame and in both trees.

#include <array>
#include <cstdint>

#include "qui/renderer/color.hpp"
#include "qui/types.hpp"

namespace pyrelith {

inline constexpr std::array<uint32_t, 17> PROFILER_NODE_COLORS = {
    0x78909C, 0x8D6E63, 0xFF7043, 0xFFA726, 0xFFCA28, 0xFFEE58, 0xD4E157, 0x9CCC65, 0x66BB6A,
    0x26A69A, 0x26C6DA, 0x42A5F5, 0x5C6BC0, 0x7E57C2, 0xAB47BC, 0xEC407A, 0xEF5350,
};

// The bar colour of a block with scope identity `own_id`
// (Profile_Node::hash): two neighbouring table colours blended by bits 8..15,
// alpha 0x66.
qui_renderer::Color profiler_node_color(uint64_t own_id);

// The bar of a child that began at `child_begin` and lasted `child_duration`
// ns inside the parent span [span_begin, span_end] drawn over `parent`: clamped
// to the parent's extent, one row (plus `divider`) lower. A span shorter than
// 1 ns counts as 1 ns.
qui::Rect profiler_child_rect(qui::Rect parent, int64_t span_begin, int64_t span_end, int64_t child_begin,
                              int64_t child_duration, int32_t divider);

}  // namespace pyrelith
