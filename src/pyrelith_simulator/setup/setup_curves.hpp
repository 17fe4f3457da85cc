#pragma once
// Functions the GPU reads as tables: a key-framed value curve baked into 256
// values, and a colour gradient baked into 256 colours (re-baked only when the
// gradient's content hash changes).

#include "graph/node.hpp"

#include <array>
#include <vector>

namespace pyrelith_simulator {

using Curve_Table = std::array<float, 256>;
using Gradient_Table = std::array<std::array<double, 4>, 256>;

// Entry k stands for position k / 255. Keys are taken in position order (the
// caller's arrays keep theirs); an empty curve becomes the ramp (0, 0)-(1, 1),
// and those two keys are added to the caller's arrays. Keys outside 0..1 are
// held to the table's ends.
void calculate_curve_values(std::vector<double>& positions, std::vector<double>& values,
                            graph::Curve_Interpolation interpolation, Curve_Table& out);

// The gradient of a colour-gradient node, from its cache when its content is
// unchanged; 256 copies of `default_color` for any other node or none.
const Gradient_Table& calculate_gradient_colors(graph::Node* node, const std::array<double, 4>& default_color,
                                                Gradient_Table& scratch);

}  // namespace pyrelith_simulator
