#pragma once
// Drawing-only widgets with their own arithmetic: the frame ruler above the
// timeline, tick marks and value labels around a graph rectangle, small line
// graphs, and the busy indicator. Only the ruler registers a widget (so the
// panel under it does not take the hover); none changes a value.

#include "qui/context.hpp"

#include <array>
#include <span>
#include <string_view>

namespace qui {

// Values at the start and end of an axis and the printf format of one f64.
// An axis of range 0 to 0 with an empty format is not drawn.
struct Marker_Axis {
    std::array<double, 2> range{};
    std::string_view format;
};

// The ruler in the next cell: `offset` is the horizontal scroll in scaled
// pixels, `pixels_per_frame` the unscaled zoom. Nothing is drawn unless
// the zoom gives a finite spacing above 0.
void timeruler(Context& ctx, double& offset, double& pixels_per_frame);
// Ticks and labels at the halves of `spacing` (recursively, while the
// spacing is above 80 pixels and the fraction at least 0.005).
void timeruler_sub_division(Context& ctx, Rect rect, int32_t tick_h, int32_t tick_w, qui_renderer::Color color,
                            double x, double spacing, double frame, double fraction);

void marker_overlay(Context& ctx, Rect rect, const Marker_Axis& x_axis, const Marker_Axis& y_axis);

// Points in [-1, 1] on both axes (y upwards), joined in order; dashed
// markers at x_marker and y_marker.
void line_graph_2d(Context& ctx, std::span<const std::array<double, 2>> points, double x_marker, double y_marker);
// Values spread evenly from x = -1 to 1.
void line_graph_1d(Context& ctx, std::span<const double> values, double x_marker, double y_marker);

// Three dots lighting up in turn, then the label.
void infinite_loader(Context& ctx, std::string_view label);

}  // namespace qui
