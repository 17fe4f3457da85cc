#pragma once
// Light nodes as the renderer's light records: values narrowed to single
// precision, and lights aimed by two positions turned into azimuth and
// elevation.

#include "graph/node.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <array>
#include <optional>

namespace pyrelith_simulator {

// Azimuth and elevation in degrees of the direction from `source` to `target`.
std::array<float, 2> light_angles_from_positions(const std::array<double, 3>& source,
                                                 const std::array<double, 3>& target);

// The light record of a Point, Directional, Spot or Ambient light node; none
// for any other node. The node's on/off switch is the caller's business.
std::optional<Light_Data> light_data_from_node(const graph::Node& node);

}  // namespace pyrelith_simulator
