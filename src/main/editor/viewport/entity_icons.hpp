#pragma once
// The viewport's entity icons: a small clickable icon over the scene image
// at the place of every node that stands somewhere in the world (emitters,
// colliders, lights and their targets, forces at each place they act, other
// cameras, the handles of a vector-grid slice). A click makes the node the
// active node and brings it to the front of the graph editor.

#include "overlay/overlay_context.hpp"
#include "qui/context.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace graph {
struct Node;
}
namespace nodes {
struct Node_Camera;
struct Node_Simulation;
}  // namespace nodes

namespace pyrelith {

struct Viewport_View;

struct Entity_Icon {
    bool placed = false;  // an entry without a place is not drawn
    overlay::Vec3d position{};
    std::string icon;
};

// The icons of one node and how its clicks behave: `parts` places, the
// part `active_index` being edited, and with `handles` every entry after
// the first a handle that takes no click.
struct Entity_Icon_Set {
    std::vector<Entity_Icon> entries;
    int64_t parts = 1;
    int64_t active_index = 0;
    bool handles = false;
    void clear() {
        entries.clear();
        parts = 1, active_index = 0, handles = false;
    }
};

// What the icons of a node depend on beside the node.
struct Entity_Icon_Scene {
    bool active = false;          // the node is the active node
    std::string node_icon;        // its icon name ("..._small")
    double voxel_size = 0;        // the simulation's grid, for the slice handles
    std::array<int64_t, 3> num_voxels{};
};

// Fills `out` for the node (empty for types without a place). `scratch`
// holds the downstream walk.
void entity_icons_of(graph::Node& node, const Entity_Icon_Scene& scene, overlay::Placements& scratch,
                     Entity_Icon_Set& out);

// An entry that draws but takes no click.
bool entity_icon_inert(const Entity_Icon_Set& set, bool node_active, size_t index);

// Draws the icons of every node but the current camera over `image` and
// takes their clicks; nothing without a simulation node.
void ui_entity_icons(qui::Context& ctx, const Viewport_View& view, nodes::Node_Camera& camera, bool default_camera,
                     const nodes::Node_Simulation* simulation, qui::Rect image);

}  // namespace pyrelith
