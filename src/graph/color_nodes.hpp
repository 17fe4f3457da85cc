#pragma once
// The three colour node types. They have no `modulator_output`: Color:
// Constant and Color Selector push their colour into the parameters their
// output is linked to from their `update`, once per graph update; Color:
// Gradient holds a gradient that other nodes read through their input pins.
//
// Main thread only.

#include "graph/node.hpp"
#include "graph/values.hpp"

#include "color_gradient/color_gradient.hpp"

#include <array>
#include <cstdint>

namespace color_gradient {
// The gradient's colour space is a parameter ("color_gradient.color_space").
GRAPH_REFLECT(Color_Gradient, color_space)
}  // namespace color_gradient

namespace graph {

// Color: Constant: one RGBA colour, 0..1 per component.
struct Node_Color : Node {
    Color_Rgba RGBA;
};
GRAPH_REFLECT(Node_Color, RGBA)

// Color: Gradient.
struct Node_Color_Gradient : Node {
    ::color_gradient::Color_Gradient color_gradient;
    // The gradient baked at 256 evenly spaced positions, and the hash of the
    // gradient it was baked from. Kept by the simulation set-up, which
    // re-bakes when the hash changes; the node's own procedures never touch
    // them, and they are not saved.
    std::array<std::array<double, 4>, 256> cached_colors;
    uint64_t cached_hash;
};
GRAPH_REFLECT(Node_Color_Gradient, color_gradient)

// Color Selector: the colour at a position of the gradient linked to its
// input.
struct Node_Color_Selector : Node {
    double position;  // percent of the gradient's length
};
GRAPH_REFLECT(Node_Color_Selector, position)

Node_Info node_color_info();
Node_Info node_color_gradient_info();
Node_Info node_color_selector_info();

// The selector's current colour: the gradient of the first Color: Gradient
// its input resolves to, at position / 100; (0, 0, 0, 0) without one.
std::array<double, 4> get_color_selector_color(const Node& node);

}  // namespace graph
