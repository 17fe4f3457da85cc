#pragma once
// Small helpers shared by the lanes area, the key lanes and the frame-region
// rows: scaled sizes, colours with a changed alpha, the show-only-this
// visibility rule and the Import node's frame rate.

#include "graph/node.hpp"
#include "qui/context.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace nodes {
struct Node_Import;
}

namespace pyrelith {

// round(n x style scale), never below one pixel.
inline int32_t lane_px(const qui::Context& ctx, double n) {
    return std::max<int32_t>(1, int32_t(std::lround(n * ctx.style.scale)));
}

inline qui_renderer::Color with_alpha(qui_renderer::Color c, double factor) {
    c.a = uint8_t(std::clamp(std::lround(double(c.a) * factor), 0l, 255l));
    return c;
}

// Hides every lane of every automation in the graph (a Shift+click on a
// visibility toggle shows what it was clicked on alone).
inline void hide_all_lanes(graph::Graph_Context& graph) {
    for (graph::Node* n : graph.nodes)
        for (auto& [idx, automation] : n->parameter_automation)
            for (graph::Lane& lane : automation.lanes) lane.visible = false;
}

// Simulation frames per frame of the Import node's current animation: the
// sole Simulation node's timestep (60 without one) over the node's own fps
// when it overrides it, else over the animation's frame rate; 1 when there
// is no asset or animation to take a rate from. Empty when that gives no
// usable rate (a zero or negative fps or frame rate): the node then gets no
// animation-range lane.
std::optional<double> import_frame_ratio(const graph::Graph_Context& graph, const nodes::Node_Import& node);

// Frames of the Import node's current animation; 0 when there is none.
double import_animation_frames(const nodes::Node_Import& node);

}  // namespace pyrelith
