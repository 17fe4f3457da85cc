#pragma once
// The Shape: Particles node's five scale-by-life rows: a label and the small
// curve editor over the node's key positions and values of that curve.

#include <cstdint>

namespace qui {
struct Context;
}
namespace nodes {
struct Node_Shape_Particles;
}

namespace pyrelith::node_details {

// Which curve: size, advection, tightness, drag, chaos.
enum class Life_Curve : uint8_t { Size, Advection, Tightness, Drag, Chaos };

void ui_scale_life_row(qui::Context& ctx, nodes::Node_Shape_Particles& node, Life_Curve curve);

}  // namespace pyrelith::node_details
