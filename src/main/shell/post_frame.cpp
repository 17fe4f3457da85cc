/*
 * Does one frame's work on the open project: it brings imported files in line with the graph,
 * steps the simulation, lets the export take the result, draws the viewport textures and paces the
 * frame loop. run_post_frame fixes the order and reaches the work through the methods of
 * Post_Frame_Stages. The stages share the App, above all the session's Simulation_Frame, which
 * carries the setup results and the import maps from frame to frame. The import update comes first
 * because it changes nodes that the error check and the simulation then read. A step that is
 * stopped shows in the simulator's `stopping` flag, and the rest of the frame is dropped.
 */
#include "main/shell/post_frame.hpp"

#include "main/export/export.hpp"
#include "main/shell/export_host.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/shell/app.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/thumbnail.hpp"
#include "main/shell/shortcuts.hpp"
#include "main/shell/vector_grid.hpp"
#include "main/shell/viewport.hpp"
#include "nodes/graph_error.hpp"
#include "nodes/node_import.hpp"
#include "pyrelith_simulator/frame/simulation_driver.hpp"
#include "pyrelith_simulator/models/models_gpu.hpp"
#include "qui/input_queue.hpp"
#include "qui/sdl/step.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <algorithm>
#include <ctime>

namespace pyrelith {

namespace ps = pyrelith_simulator;

namespace {

// Made on first use and kept in the session, so callers within a frame and in later frames get the
// same object.
Simulation_Frame& simulation_frame(App& app) {
    if (!app.session.simulation_frame) app.session.simulation_frame = std::make_unique<Simulation_Frame>();
    return *app.session.simulation_frame;
}

// Id 0 stands for no active node. An id whose node has left the graph also gives null, so callers
// must cope with null even while a project is open.
graph::Node* active_node(App& app) {
    if (!app.session.project || !app.session.project->graph) return nullptr;
    const uint64_t id = app.session.project->graph->active_node_id;
    if (id == 0) return nullptr;
    for (graph::Node* n : app.session.project->graph->nodes)
        if (n->id == id) return n;
    return nullptr;
}

// Each pin names a bone (mesh) of the file by its label: it takes that
// item's index, or goes when the file has no such item.
template <class Items>
void keep_matching_pins(nodes::Node_Import& node, const std::vector<graph::Output_Pin*>& pins,
                        std::vector<int64_t>& indices, const Items& items,
                        void (*remove)(nodes::Node_Import&, size_t)) {
    // The loop relies on `remove` taking entry i out of `pins` and `indices`: the next pin then
    // sits at i, so i stays put. With pins A, B, C and items C, A: A gets index 1, B is removed, C
    // moves into slot 1 and gets index 0.
    for (size_t i = 0; i < pins.size();) {
        // Where several items share a name, the first one is taken.
        const auto it = std::find_if(items.begin(), items.end(),
                                     [&](const auto& item) { return item.name == pins[i]->info->label; });
        if (it == items.end()) {
            remove(node, i);
            continue;
        }
        indices[i++] = it - items.begin();
    }
}

// Keeps the node's camera, bone and mesh pins in line with a newly loaded file.
void update_import_pins(nodes::Node_Import& node, const ps::Asset& asset, const ps::Model* model) {
    // Cameras are matched by position, not by name as bones and meshes are. Two pins and three
    // cameras: two pins are relabelled and one is added. Three pins and one camera: the last two
    // pins go.
    const size_t shared = std::min(node.camera_pins.size(), asset.cameras.size());
    for (size_t i = 0; i < shared; ++i) {
        graph::Output_Pin* pin = node.camera_pins[i];
        // The label is rewritten on a pin that has its own info; a pin without it keeps the label
        // it has.
        if (pin->owned_info && pin->owned_info->label != asset.cameras[i].name)
            pin->owned_info->label = asset.cameras[i].name;
    }
    for (size_t i = shared; i < asset.cameras.size(); ++i) nodes::node_import_add_camera_pin(node, asset.cameras[i].name);
    while (node.camera_pins.size() > asset.cameras.size()) {
        graph::Output_Pin* pin = node.camera_pins.back();
        // Taken off the node's list before the pin is removed, so the list does not hold a pointer
        // to a removed pin.
        node.camera_pins.pop_back();
        graph::remove_pin(node, pin);
    }
    if (model) {
        keep_matching_pins(node, node.bone_pins, node.bone_indices, model->bones, nodes::node_import_remove_bone_pin);
        keep_matching_pins(node, node.mesh_pins, node.mesh_indices, model->meshes, nodes::node_import_remove_mesh_pin);
    } else {
        while (!node.bone_pins.empty()) nodes::node_import_remove_bone_pin(node, 0);
        while (!node.mesh_pins.empty()) nodes::node_import_remove_mesh_pin(node, 0);
    }
}

}  // namespace

// The number is cast to ps::Draw_Mode in simulate. A running export wins over the tab: with the
// debug tab open it still gives 3. The scene tab has no case of its own and takes the default, 0.
int64_t post_frame_step_mode(bool export_running, int64_t viewport_tab) {
    if (export_running) return 3;
    switch (viewport_tab) {
        case viewport_tab_render: return 1;
        case viewport_tab_export: return 3;
        case viewport_tab_debug: return 2;
        default: return 0;
    }
}

// Sleeps until one period after the moment the last frame was due, which next_frame_time holds.
// With a limit of 50 and a last due time of 10.000, a call at 10.015 sleeps 0.005 and stores
// 10.020; a call at 10.030 does not sleep and stores 10.030.
void frame_limiter(App& app) {
    const double limit = app.preferences.frame_limit;
    // Zero and negative values mean no limit; written as a negation, the test also catches NaN,
    // which would otherwise reach the sleep computation.
    if (!(limit > 0)) return;
    const double now = app.loop.clock.now();
    // Input the last frame left waiting (a press and its release that came
    // together) is taken by the next frame without a pause.
    if (app.gpu.window_ctx && app.gpu.window_ctx->ui && qui::input_pending(app.gpu.window_ctx->ui->io)) {
        app.loop.next_frame_time = now;
        return;
    }
    const double remaining = app.loop.next_frame_time + 1 / limit - now;
    if (remaining > 0) {
        app.loop.clock.sleep(remaining);
        // Moves on by the period and not to the clock's time, so a sleep that runs long does not
        // add up to a slower rate over many frames.
        app.loop.next_frame_time += 1 / limit;
    } else {
        // A late frame starts the count afresh; keeping the old due time would let the following
        // frames run without a pause until they caught up.
        app.loop.next_frame_time = now;
    }
}

// Works as mark and sweep. `held` starts with all the project's assets, each import node moves its
// own to `kept`, and what is left in `held` belongs to no node and is unimported.
void import_nodes_update(App& app) {
    if (!app.session.project || !app.session.project->graph || !app.gpu.simulator) return;
    Project& project = *app.session.project;
    ps::Context& sim = *app.gpu.simulator;
    Simulation_Frame& f = simulation_frame(app);
    ps::Import_Asset_Map& held = f.held;
    ps::Import_Asset_Map& kept = f.kept;
    // Both maps live on in the Simulation_Frame, so the entries of the last frame have to go
    // first.
    held.clear();
    kept.clear();
    for (auto& [id, asset] : project.import_assets) held[id] = static_cast<ps::Asset*>(asset);

    for (graph::Node* n : project.graph->nodes) {
        auto* node = graph::node_cast<nodes::Node_Import>(n);
        if (!node) continue;
        ps::Asset* asset = ps::import_node_get_asset(held, *node);
        if (!asset) {
            // A failed import is not tried again each frame; the node is passed over until its
            // flag is cleared.
            if (node->failed) continue;
            ps::import_node_reimport(sim, held, *node);
            asset = ps::import_node_get_asset(held, *node);
            if (!asset) continue;
        }
        // Time and animation are set before asset_update, so the update works with this frame's
        // values. An index of -1 stands for no animation.
        asset->timeline_time = project.play_position;
        asset->curr_anim_index = node->animated ? node->animation_index : -1;
        // Looked up through a function because it is needed twice: asset_update may change which
        // model the asset has, so the pins are matched against a fresh lookup. An index out of
        // range gives null.
        auto model_of = [&sim](const ps::Asset& a) {
            return a.model_index >= 0 && a.model_index < ps::max_models
                       ? sim.sim_ctx.models[static_cast<size_t>(a.model_index)]
                       : nullptr;
        };
        ps::Model* model = model_of(*asset);
        if (model && model->uploaded) ps::import_node_copy_settings(*model, *node, project.settings.show_shapes);
        if (ps::asset_update(asset)) {
            update_import_pins(*node, *asset, model_of(*asset));
        }
        // Leaves `held` whatever the outcome, because the branches below settle the asset's fate;
        // left in, a failed asset would be unimported a second time after the loop.
        held.erase(node->id);
        if (asset->resource || asset->uploaded) {
            kept[node->id] = asset;
        } else {
            // The error is copied and the node's pointer cleared before the unimport, after which
            // the asset is not touched again. Being absent from `kept`, its entry also drops out
            // of the project's map below.
            node->failed = true;
            node->error = asset->error;
            node->asset = nullptr;
            ps::asset_unimport(asset);
        }
    }
    // Assets of nodes that are gone (deleted, or replaced by undo).
    for (auto& [id, asset] : held) ps::asset_unimport(asset);
    // The project's map takes the new content in place: no node is made or
    // freed in a frame where nothing was loaded or removed.
    std::erase_if(project.import_assets, [&kept](const auto& entry) { return !kept.contains(entry.first); });
    for (auto& [id, asset] : kept) project.import_assets[id] = asset;
    // A second pass over the nodes, once `kept` is complete, so that no import node goes on
    // pointing at an asset unimported above.
    for (graph::Node* n : project.graph->nodes)
        if (auto* node = graph::node_cast<nodes::Node_Import>(n)) node->asset = ps::import_node_get_asset(kept, *node);
}

// ---------------------------------------------------------------- stages

void Post_Frame_Stages::import_nodes_update(App& app) { pyrelith::import_nodes_update(app); }

// Expects a project with a graph; run_post_frame checks both before it calls this.
bool Post_Frame_Stages::graph_has_errors(App& app) {
    return !nodes::get_all_graph_errors(app.session.project->graph->nodes, false).empty();
}

// Runs the setup, then the passes, and returns the draw mode as a number. Between the parts it
// yields to the host; a false answer ends the step at once with No_Render, before any pass has
// run.
int64_t Post_Frame_Stages::simulate(App& app, int64_t step_mode) {
    if (!app.gpu.simulator) return 3;
    ps::Context& sim = *app.gpu.simulator;
    // Cleared here so that step_stopped speaks of this step and not of an earlier one.
    sim.stopping = false;
    Project& p = *app.session.project;
    Simulation_Frame& f = simulation_frame(app);
    // The change hash is begun before the setup and finished after it; the value returned here
    // goes to frame_draw_mode, which settles what the frame draws.
    const uint64_t two_frames_ago = ps::begin_change_hash(sim);

    // The setup works on a local copy through a pointer, and the copy is stored back in the
    // session right after it.
    ps::Simulation_Request request = app.session.simulation_request;
    ps::Setup_Inputs in;
    in.graph = p.graph.get();
    in.request = &request;
    in.playing = p.playing;
    in.time = p.play_position;
    in.loop_region = p.settings.loop_region;
    in.unlit = app.preferences.unlit;
    in.viewport_tab = p.viewport_tab;
    in.camera_id = p.current_camera_id;
    in.default_camera = graph::node_cast<nodes::Node_Camera>(p.default_camera);
    in.capture_camera = graph::node_cast<nodes::Node_Camera>(get_capture_current_camera(p, active_node(app)));
    // Each side is at least 4, so a collapsed viewport of 0 by 300 is set up as 4 by 300.
    in.viewport_size = {std::max(app.editor.viewport_rect.w, 4), std::max(app.editor.viewport_rect.h, 4)};
    if (app.gpu.viewport_render_state) in.overlay_size = app.gpu.viewport_render_state->size;
    in.show_backplates = p.settings.show_backplates;
    in.render_id = p.current_render_node_id;
    in.projection_recipe = p.settings.projection_recipe;
    in.render.show_shapes = p.settings.show_shapes;
    in.render.show_bbox = p.settings.show_bbox;
    in.render.view_upscale = p.settings.view_upscale;
    const auto mode = static_cast<ps::Draw_Mode>(step_mode);
    const uint64_t held_before = f.setup.held_values;
    ps::do_simulation_setup(f.setup, in, sim, mode);
    app.session.simulation_request = request;
    // The count is compared with the one from before the setup, so this runs just in frames where
    // the setup changed it.
    if (f.setup.held_values != held_before) keep_held_values_unedited(app);

    // A test run's slower step: the window's nested frames run here, where
    // the step holds the graph.
    for (int64_t left = app.loop.window_shown ? app.loop.test_step_sleep_ms : 0; left > 0; left -= 20) {
        // Sleeps in slices of at most 20 ms and yields after each, so a stop is noticed within a
        // slice: 50 ms becomes 20, 20 and 10.
        const int64_t ms = std::min<int64_t>(left, 20);
        const timespec ts{0, long(ms * 1'000'000)};
        ::nanosleep(&ts, nullptr);
        if (!ps::yield_to_host(sim)) return static_cast<int64_t>(ps::Draw_Mode::No_Render);
    }
    if (!ps::yield_to_host(sim)) return static_cast<int64_t>(ps::Draw_Mode::No_Render);
    ps::do_store_previous_state(*p.graph);
    if (!ps::yield_to_host(sim)) return static_cast<int64_t>(ps::Draw_Mode::No_Render);
    ps::finish_change_hash(sim, p.play_position);
    const ps::Draw_Mode render = ps::frame_draw_mode(mode, two_frames_ago, sim, app.editor.viewport_widget_id != 0);
    ps::do_simulation(sim, render, p.play_position, f.passes);
    if (sim.sim_ctx.particles_data.main_rendering_mode == ps::Main_Rendering_Mode::Volumetric_Inject)
        ps::yield_to_host(sim);
    // This can differ from the mode asked for, since frame_draw_mode has the last word.
    return static_cast<int64_t>(render);
}

void Post_Frame_Stages::export_update(App& app) { pyrelith::export_update(app); }

// Without a simulator the step counts as not stopped, and the frame goes on to the export update.
bool Post_Frame_Stages::step_stopped(App& app) { return app.gpu.simulator && app.gpu.simulator->stopping; }

// The four jittered passes of the gizmos the viewport set up this frame,
// accumulated for the viewport composite.
void Post_Frame_Stages::render_overlay(App& app) {
    if (!app.gpu.overlay || !app.gpu.viewport_render_state || app.editor.viewport_widget_id == 0) return;
    if (app.session.project->viewport_tab != viewport_tab_scene) return;
    const qui::Rect r = app.editor.viewport_rect;
    // Width and height are raised to at least 1, so the passes are not given an empty target.
    const overlay::Viewport_Rect rect{r.x, r.y, std::max(r.w, 1), std::max(r.h, 1)};
    const double scale = app.gpu.window_ctx && app.gpu.window_ctx->ui ? app.gpu.window_ctx->ui->style.scale : 1.0;
    overlay::Viewport_Renderer target = viewport_renderer(*app.gpu.viewport_render_state);
    overlay::render_overlay_passes(target, app.gpu.overlay.get(), rect, scale);
}

// Has to follow simulate in the frame: the fill uses the simulation node that the setup found
// there. vector_grid_setup runs first because its outcome in vector_grid_do decides whether there
// is a grid to fill.
void Post_Frame_Stages::vector_field_preview(App& app) {
    if (!app.gpu.simulator) return;
    vector_grid_setup(*app.gpu.simulator, active_node(app));
    if (app.gpu.simulator->sim_ctx.vector_grid_do)
        fill_vector_grid(*app.gpu.simulator, simulation_frame(app).setup.found.simulation, active_node(app));
}

void Post_Frame_Stages::viewport_composite(App& app) { render_viewport_textures(app); }

void Post_Frame_Stages::volume_viewer(App& app) { render_volume_viewer(app); }

void Post_Frame_Stages::automatic_thumbnail(App& app) { handle_automatic_thumbnail_creation(app); }

// ---------------------------------------------------------------- the procedure

namespace {

// What the window shows of the frame: the overlay, the vector-field preview
// and the viewport textures.
void render_for_the_screen(App& app, Post_Frame_Stages& stages) {
    {
        BEGIN_OPENGL_BLOCK("Render Overlay");
        stages.render_overlay(app);
        stages.vector_field_preview(app);
    }
    {
        BEGIN_OPENGL_BLOCK("Render Viewport Textures");
        if (app.session.project->viewport_tab != viewport_tab_debug) {
            stages.viewport_composite(app);
            // Comes after the composite, and is left out on the debug tab, where the volume viewer
            // takes the composite's place.
            stages.automatic_thumbnail(app);
        } else {
            stages.volume_viewer(app);
        }
    }
}

}  // namespace

// A graph with errors skips the simulation, the export and the drawing, yet still reaches the
// frame limiter, so the loop does not spin at full speed while the user mends it.
void run_post_frame(App& app, Post_Frame_Stages& stages) {
    if (!app.editor.show_home_screen && app.session.project && app.session.project->graph) {
        stages.import_nodes_update(app);
        if (!stages.graph_has_errors(app)) {
            BEGIN_OPENGL_BLOCK("Simulator");
            {
                BEGIN_OPENGL_BLOCK("The Step");
                const int64_t step_mode = post_frame_step_mode(app.export_session.state.running, app.session.project->viewport_tab);
                const double now = app.gpu.window_ctx && app.gpu.window_ctx->ui ? app.gpu.window_ctx->ui->current_time : 0;
                app.export_session.state.elapsed = now - app.export_session.state.start_time;
                // The flag spans both the simulation and the export update. It is cleared ahead of
                // the early return below, so a stopped step does not leave it set.
                app.export_session.state.stepping = true;
                stages.simulate(app, step_mode);
                // A step asked to stop (the run ends) left the simulation
                // between its passes: no export takes that, and nothing of
                // it is drawn.
                const bool stopped = stages.step_stopped(app);
                if (!stopped) stages.export_update(app);
                app.export_session.state.stepping = false;
                // Returning here passes over the frame limiter too, so a run that is ending does
                // not wait out a frame's pause.
                if (stopped) return;
            }
            // Nobody sees a headless export's window: it renders only what
            // it writes.
            if (!app.loop.headless_export) render_for_the_screen(app, stages);
        }
    }
    // ... and its frames go as fast as they can.
    if (!app.loop.headless_export) frame_limiter(app);
}

// Without user data it works on the global app. The stages object is made anew for each call, so
// nothing stored in it lasts to the next frame.
void post_frame(qui_sdl::Context&, void* user_data) {
    App& a = user_data ? *static_cast<App*>(user_data) : app;
    Post_Frame_Stages stages;
    run_post_frame(a, stages);
}

}  // namespace pyrelith
