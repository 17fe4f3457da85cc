#pragma once
// The post-frame procedure, the second half of every pass of the frame loop:
// Import-node reloads, then (only when the scene graph has no error) the
// simulation set-up, the change hash, one simulation frame, the export step,
// the overlay passes, the vector-field preview and the viewport textures;
// last the frame limiter, which runs whatever happened before. A step asked
// to stop at a yield (the run ends) ends the procedure there.
//
// The stages with GPU work are the procedures of `Post_Frame_Stages`, so the
// order and conditions of their calls are decided here alone (and checked
// headless); the export pipeline hooks its step into `export_update`.

#include "pyrelith_simulator/frame/simulation_setup.hpp"
#include "pyrelith_simulator/frame/solver_step.hpp"
#include "pyrelith_simulator/models/import_assets.hpp"

#include <cstdint>

namespace qui_sdl {
struct Context;
}

namespace pyrelith {

struct App;
struct Project;

// What the simulation keeps between frames beside the simulator's context.
struct Simulation_Frame {
    pyrelith_simulator::Simulation_Setup setup;
    pyrelith_simulator::Solver_Passes passes;
    // Reused every frame by the Import-node reloads.
    pyrelith_simulator::Import_Asset_Map held, kept;
};

// The viewport tab values of a project.
inline constexpr int64_t viewport_tab_scene = 0, viewport_tab_render = 1, viewport_tab_export = 2,
                         viewport_tab_debug = 3;

// The step mode of a frame: 3 (no view) while an export runs; otherwise by
// tab: Scene 0, Render 1, Export 3, Debug 2, anything else 0.
int64_t post_frame_step_mode(bool export_running, int64_t viewport_tab);

class Post_Frame_Stages {
public:
    virtual ~Post_Frame_Stages() = default;
    virtual void import_nodes_update(App& app);
    virtual bool graph_has_errors(App& app);
    // Set-up, change hash and one simulation frame with the step mode;
    // returns the render mode the frame used.
    virtual int64_t simulate(App& app, int64_t step_mode);
    // The host asked the frame's step to stop at one of its yields (the
    // run ends): the export step and the drawing are left out.
    virtual bool step_stopped(App& app);
    virtual void export_update(App& app);
    virtual void render_overlay(App& app);
    virtual void vector_field_preview(App& app);
    virtual void viewport_composite(App& app);
    virtual void volume_viewer(App& app);
    virtual void automatic_thumbnail(App& app);
};

// One post-frame pass over the stages.
void run_post_frame(App& app, Post_Frame_Stages& stages);
// Installed as the window context's `post_frame_proc`.
void post_frame(qui_sdl::Context& window, void* user_data);

// Holds the loop to `frame_limit` passes per second on the shell's clock:
// sleeps what is left of this frame's slot and keeps the schedule, or, when
// the frame was late (or is the first), re-anchors it to now.
void frame_limiter(App& app);

// Attaches finished Import-node loads, (re)imports nodes without an asset,
// copies node settings into uploaded models, keeps the output pins in line
// with a newly loaded file, and drops the assets of failed or removed nodes.
void import_nodes_update(App& app);

// The vector-field preview's settings of this frame from the active node
// (`active`, may be null) into the simulator's vector-grid block.
void vector_grid_setup(pyrelith_simulator::Context& sim, graph::Node* active);

}  // namespace pyrelith
