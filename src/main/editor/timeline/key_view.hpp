#pragma once
// What the key editing, the curve editor and the key menu share: finding
// the selected keys without trusting the selection's ids, the view fits,
// and the guarded zoom and scale steps.
//
// Selection ids are key addresses and are never dereferenced: a key is
// reached only by walking keys known to be alive (drawn this frame, or
// owned by a lane of the graph) and comparing their ids.
//
// Main thread only.

#include "main/editor/timeline/timeline.hpp"

#include <span>
#include <string>
#include <vector>

namespace pyrelith {

// The selected keys among this frame's drawn keys, in id order (the
// selection's own order), each once.
void timeline_selected_shown_keys(const Timeline_Context& tc, std::vector<curve::Key*>& out);

// The selected keys among every lane of the graph, in graph order.
void timeline_selected_graph_keys(const graph::Graph_Context& graph, const Key_Selection& selection,
                                  std::vector<curve::Key*>& out);

// The time in seconds under window x in the keys area.
double timeline_time_at_x(const qui::Context& ctx, const Timeline_Context& tc, qui::Rect keys, double x);

// Fits the time axis (`times`) and, when asked, the curve editor's value
// axis (`values`) to the keys, for a view `width` pixels wide. An axis
// whose keys span nothing (fewer than two keys, one shared time or value,
// or numbers that are not finite) is left as it was.
void timeline_fit_view(const qui::Context& ctx, Timeline_Context& tc, std::span<curve::Key* const> keys, int32_t width,
                       bool values, bool times);

// The zoom step of a wheel delta: delta / divisor + 1, held to a range in
// which a large delta neither flips nor zeroes the zoom.
double timeline_wheel_zoom_factor(double delta, double divisor);

// Moves the keys by dt seconds, less when that would take one of them
// below 0 (then the earliest lands at 0).
void timeline_move_keys(std::span<curve::Key* const> keys, double dt);

// Scales the keys' times about the earliest (the first of the earliest in
// the given order) for a mouse at `distance` pixels right of the pivot that
// moved `dx` pixels this frame. The distance counts as at least 60 pixels;
// a move right by the whole distance or more scales nothing this frame.
void timeline_scale_keys(std::span<curve::Key* const> keys, double distance, double dx);
// The pivot of that scale; null without keys.
curve::Key* timeline_scale_pivot(std::span<curve::Key* const> keys);

// The curve editor's value scale: how many divisions it has at a vertical
// zoom, and the label of a value fraction (0 at the bottom, 1 at the top)
// in the terms of the parameter (empty for types without a label).
int32_t timeline_value_scale_divisions(double zoom_y);
void timeline_value_scale_label(const graph::Node& node, int64_t param_idx, double f, std::string& out);

}  // namespace pyrelith
