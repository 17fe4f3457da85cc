#pragma once
// The active camera in the simulator's terms: camera vectors and position in
// voxel coordinates of the grid, the ray-march camera, and the raster
// matrices (projection x view x model, column-major).

#include "graph/node.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_render.hpp"
#include "pyrelith_simulator/gpu/context.hpp"

#include <array>
#include <cstdint>

namespace pyrelith_simulator {

// Fills the camera fields of ctx.sim_ctx and its ray-march block for an image
// of `image_size` pixels whose window starts at `pixel_offset` - 0.5 (the
// viewport passes its render size and (0.5, 0.5)). Reads cam_aspect and
// viewport_aspect, which the caller sets first.
void do_camera_setup(Context& ctx, const nodes::Node_Camera& camera, std::array<float, 2> image_size,
                     std::array<float, 2> pixel_offset);

// The camera the viewport looks through: the graph node with `camera_id`, or
// `default_camera` when no node has that id. A node of another type with
// that id (a damaged or hand-edited project) also falls back to the default
// camera, with a warning.
const nodes::Node_Camera& select_viewport_camera(const graph::Graph_Context& graph, uint64_t camera_id,
                                                 const nodes::Node_Camera& default_camera);

// The viewport camera of a frame: aspects, render and output sizes, then the
// camera set-up. `viewport` is the image size of the viewport (each side at
// least 4), `overlay` the size of the overlay colour target.
void do_viewport_camera_setup(Context& ctx, const nodes::Node_Camera& camera, bool is_default_camera,
                              std::array<int32_t, 2> viewport, std::array<int32_t, 2> overlay, Draw_Mode mode);

// Copies a Render node's capture settings into `capture_data` and the
// matching ray-march uniforms (percentages to fractions, derivative-normal
// percentages to their reciprocals).
void do_render_node_setup(Simulation_Context& sim, const nodes::Node_Render& node);

// The project's current Render node: the node with `render_id` (whatever its
// state), else the last enabled, switched-on Render node of the graph; null
// when there is none. A node of
// another type with that id (a damaged or hand-edited project) is treated as
// no node with that id; `reported_id` keeps the id last warned about, so the
// warning is logged once.
const nodes::Node_Render* select_render_node(const graph::Graph_Context& graph, uint64_t render_id,
                                             uint64_t* reported_id = nullptr);

}  // namespace pyrelith_simulator
