#pragma once
// The automatic project thumbnail: until the user makes one (a thumbnail
// export is a flipbook and marks the thumbnail as chosen), the composited
// viewport image is copied into the project's thumbnail when the simulation
// arrives at the trigger frame, the middle of the current Render node's
// frame range (frame 120 without one). One capture per arrival: a simulation
// paused on that frame is not captured again every frame.

#include <array>
#include <cstdint>
#include <optional>

namespace graph {
struct Graph_Context;
}
namespace nodes {
struct Node_Render;
struct Node_Simulation;
}  // namespace nodes

namespace pyrelith {

struct App;
struct Project;

// round(first + frames x stride x 0.5), or 120 without a Render node.
int64_t automatic_thumbnail_trigger_frame(const nodes::Node_Render* render);
// At most 400 pixels wide, the output's aspect kept.
std::array<int32_t, 2> automatic_thumbnail_size(std::array<int64_t, 2> output_size);
// The active node when it is a Simulation node, else the only one, else none.
const nodes::Node_Simulation* thumbnail_simulation_node(const graph::Graph_Context& graph,
                                                        std::optional<uint64_t> active_id);
// The project's current Render node, else the last enabled one.
const nodes::Node_Render* thumbnail_render_node(const Project& project);
// Whether this frame takes the thumbnail (and remembers that it did, so the
// same arrival is not taken again).
bool automatic_thumbnail_due(App& app);

// Copies the viewport texture into a new project thumbnail (GL thread).
void handle_automatic_thumbnail_creation(App& app);

}  // namespace pyrelith
