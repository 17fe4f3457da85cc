#pragma once
// The parameter panel's small curve editor: a line graph four rows high of
// the curve sampled from two parallel lists of point positions and values
// (both 0..1) that a node owns. A click adds a point, points drag within the
// graph, a double click or Delete removes one (never the last), and a right
// click offers Reset and flips. The samples are kept per id and recomputed
// only when the points or the interpolation change.

#include "graph/node.hpp"
#include "qui/context.hpp"
#include "qui/value_curve/value_curve.hpp"

#include <string_view>
#include <vector>

namespace qui_value_curve {

// Draws and edits the curve in the next cell. The lists come from the node
// and are not trusted: should they differ in length only as many points as
// the shorter holds are shown, and an edit that adds or removes a point
// first drops the unpaired values.
void value_curve(qui::Context& ctx, std::string_view id, std::vector<double>& xs, std::vector<double>& ys,
                 graph::Curve_Interpolation interpolation);

// FNV-1a 64 over the interpolation byte, then the bytes of every x, then of
// every y (8 little-endian bytes each): what the samples were made from.
uint64_t value_curve_hash(std::span<const double> xs, std::span<const double> ys,
                          graph::Curve_Interpolation interpolation);

}  // namespace qui_value_curve
