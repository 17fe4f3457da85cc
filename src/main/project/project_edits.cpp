/*
 * Writes playback, viewport, camera, settings and thumbnail changes straight into the caller's
 * Project; ids and tab numbers are stored as given.
 */
#include "main/project/project_edits.hpp"

#include "main/project/project.hpp"

#include <utility>

namespace pyrelith {

void set_playing(Project& project, bool playing) { project.playing = playing; }

void toggle_playing(Project& project) { project.playing = !project.playing; }

// A value that is not a number compares false with >= 0, so it takes the 0 branch along with
// negatives: -2.5 gives 0, 3.5 stays. Testing seconds < 0 instead would let it through.
void set_play_position(Project& project, double seconds) { project.play_position = seconds >= 0 ? seconds : 0; }

void toggle_loop(Project& project) { project.settings.loop = !project.settings.loop; }

void set_loop_region(Project& project, std::array<double, 2> region) { project.settings.loop_region = region; }

void make_camera_current(Project& project, uint64_t camera_id) {
    end_camera_transition(project);
    project.current_camera_id = camera_id;
}

// Clears the flag alone, so a call with no transition running changes nothing.
void end_camera_transition(Project& project) { project.camera_transition.active = false; }

void make_render_node_current(Project& project, uint64_t render_node_id) {
    project.current_render_node_id = render_node_id;
}

void show_viewport_tab(Project& project, int64_t tab) { project.viewport_tab = tab; }

void reset_project_settings(Project& project) { project.settings = Project_Settings{}; }

void set_project_thumbnail(Project& project, std::optional<Project_Thumbnail> thumbnail) {
    project.thumbnail = std::move(thumbnail);
}

}  // namespace pyrelith
