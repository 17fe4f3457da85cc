#pragma once
// The named changes the editor makes to the open project outside its graph
// (the graph changes through its own operations). Each keeps the project
// consistent on its own: a camera made current ends the camera transition,
// a play position is never negative or not a number.

#include <array>
#include <cstdint>
#include <optional>

namespace pyrelith {

struct Project;
struct Project_Thumbnail;

void set_playing(Project& project, bool playing);
void toggle_playing(Project& project);
// The play position in seconds, held to >= 0 (not a number: 0). The graph's
// animated values follow when its owner next updates the graph.
void set_play_position(Project& project, double seconds);

void toggle_loop(Project& project);
// The loop region in seconds, [start, end].
void set_loop_region(Project& project, std::array<double, 2> region);

// The camera the viewport looks through: a Camera node's id, or 0 for the
// project's default camera. A transition running towards another camera ends.
void make_camera_current(Project& project, uint64_t camera_id);
void end_camera_transition(Project& project);
void make_render_node_current(Project& project, uint64_t render_node_id);
// The viewport's tab (shell/post_frame.hpp names them).
void show_viewport_tab(Project& project, int64_t tab);

// The settings of a new project over the project's own.
void reset_project_settings(Project& project);
void set_project_thumbnail(Project& project, std::optional<Project_Thumbnail> thumbnail);

}  // namespace pyrelith
