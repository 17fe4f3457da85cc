#pragma once
// The per-frame bridge between the node graph and the gizmo overlay, run by
// the viewport widget: it builds the generic gizmo of the manipulated node
// and the node-specific gizmos (light bulbs and targets, force falloffs and
// handles, vector-field views, the simulation box, emission shapes), copies
// the camera into the overlay, runs the overlay input, and writes what a
// drag changed back into the node.
//
// Node values are written only while a drag of their gizmo runs and only
// when they changed: hovering, or a gizmo at rest, rewrites nothing (not
// even an equivalent Euler triple).

#include "overlay/overlay_context.hpp"

#include <array>
#include <cstdint>

namespace graph {
struct Node;
struct Graph_Context;
}  // namespace graph
namespace nodes {
struct Node_Camera;
}
namespace pyrelith_simulator {
struct Simulation_Context;
}
namespace qui {
struct Context;
}

namespace overlay {

// What the set-up needs of the open project.
struct Manip_Scene {
    graph::Graph_Context* graph = nullptr;
    uint64_t active_node_id = 0;  // the node the Node Details panel shows
    // The camera the viewport shows, and whether it is the project's default
    // camera (which is not fitted to a display aspect).
    nodes::Node_Camera* camera = nullptr;
    bool default_camera = false;
    bool show_bbox = false;  // the project setting: outline the simulation box
};

// One frame of gizmo set-up, input and write-back. A view without pixels
// skips the whole frame.
void manip_setup_for_rendering(Overlay_Context& overlay, pyrelith_simulator::Simulation_Context& sim,
                               const Manip_Scene& scene, uint64_t viewport_id, std::array<int32_t, 2> view_position,
                               std::array<int32_t, 2> view_size, double manip_scale, qui::Context& ui);

// Writes the generic gizmo's drag result into the manipulated node `node`:
// its position, rotation or size by the gizmo mode, back through the frame
// of the gizmo being dragged for nodes placed downstream.
void apply_manip_change(Overlay_Context& overlay, graph::Node* node);

// Rebuilds `specific_manipulators` for the manipulated node. Field views
// size the simulator's arrow grid and buffer (the GL context must be
// current when the arrow count changes).
void generate_manip_specific(Overlay_Context& overlay, pyrelith_simulator::Simulation_Context& sim,
                             const Manip_Scene& scene);

// The arrow grid of a field view over a box: cells per axis and arrows in
// all (one slice across `axis` for a 2D view). Sizes and densities that are
// not finite give 0 cells; the count is held to `max_vector_grid_arrows` by
// thinning the grid evenly.
struct Vector_Grid {
    std::array<int32_t, 3> cells{};
    int64_t count = 0;
};
inline constexpr int64_t max_vector_grid_arrows = int64_t(1) << 21;
Vector_Grid vector_grid_dims(const Vec3d& box, double density, bool two_d, int64_t axis);

// Display fit of a camera in a view: the view width over the width of the
// camera image inside it (1 for the default camera).
double display_fit(const nodes::Node_Camera& camera, bool default_camera, std::array<int32_t, 2> view_size);

}  // namespace overlay
