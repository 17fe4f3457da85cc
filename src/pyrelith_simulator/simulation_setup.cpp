/*
 * Prepares the simulation state for one frame from the node graph. do_simulation_setup finds the
 * nodes feeding the single active Scene, copies their settings into the Context, decides whether
 * to reset or step, updates the loop counters and finally sets up the camera. Step count, clock
 * times and simulation mode persist in Simulation_Context between frames, so the order of these
 * stages matters. Separately, begin_change_hash and finish_change_hash enclose the point where
 * settings become final, and frame_draw_mode uses the resulting hashes to skip drawing unchanged
 * frames.
 */
#include "pyrelith_simulator/simulation_setup.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_traversal.hpp"
#include "pyrelith_simulator/settings_hash.hpp"
#include "pyrelith_simulator/setup_camera.hpp"
#include "pyrelith_simulator/simulation_context.hpp"
#include "qts/log.hpp"

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {

namespace {

bool active(const graph::Node* node) { return node && !node->disabled && node->on; }

// The first active node of type T met walking upstream from `start`
// (`start` itself tested first); inactive nodes are not walked through.
template <class T>
T* first_upstream(graph::Node* start) {
    // Nodes reachable along several links are visited once, which also ends the walk if the links
    // form a cycle.
    std::vector<graph::Node*> seen;
    graph::Node* found = graph::walk_connected(start, graph::Direction::Upstream, [&](graph::Node* node) {
        if (!active(node) || std::find(seen.begin(), seen.end(), node) != seen.end()) return graph::Walk::Skip;
        seen.push_back(node);
        return graph::node_is<T>(node) ? graph::Walk::Stop : graph::Walk::Enter;
    });
    return graph::node_cast<T>(found);
}

// Halves move away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int64_t round_half_away(double v) { return static_cast<int64_t>(std::llround(v)); }

void fill_particle_switches(Simulation_Context& sim, const nodes::Node_Simulation& node) {
    Particles_Data& p = sim.particles_data;
    // Reads the three connection flags, so they must be set for this frame before the call.
    p.has_particles = sim.part_connect && (sim.sim_connect || sim.vol_connect);
    // Which particle emitters render or inject is decided with the particle
    // emitter records; until those exist the volume renders alone.
    p.main_rendering_mode = Main_Rendering_Mode::Volumetric;
    // Without particle emitters the node's particle settings are ignored and fixed values are
    // written, so nothing from an earlier frame lingers.
    if (!sim.part_connect) {
        p.part_particle_pool_M = 1048576;
        p.part_HQ_rendering = false;
        p.part_trail_type = Particles_Trail_Type::Follow;
        p.part_display_scale = 1.0f;
        p.part_simulation_connected = 0.0f;
        p.part_trail_group = 1;
        p.part_trail_folding = 1;
        p.part_trail_color_attenuation = 1.0f;
        p.part_trail_sphere_radius = 10.0f;
        p.part_trail_sphere_stretch = 1.0f;
        p.part_trail_inertia = 0;
        p.part_trail_inverted_ramp = 0;
        return;
    }
    p.part_particle_pool_M = round_half_away(node.part_particle_limit_M.value);
    p.part_HQ_rendering = node.part_HQ_rendering;
    p.part_simulation_connected = 1.0f;
    p.part_trail_inertia = static_cast<float>(node.part_trail_inertia * 0.01);
    p.part_trail_inverted_ramp = node.part_trail_inverted_ramp ? 1.0f : 0.0f;
    // The percentage is inverted: an attenuation of 30 is stored as 0.7, and 0 as 1, the value
    // used without emitters.
    p.part_trail_color_attenuation = static_cast<float>(1.0 - node.part_trail_color_attenuation * 0.01);
    p.part_trail_sphere_radius = static_cast<float>(node.part_trail_sphere_radius * 0.01);
    p.part_trail_sphere_stretch = static_cast<float>(node.part_trail_sphere_stretch * 0.01);
    p.part_trail_type = node.part_trail_type;
    // The setting is an exponent capped at 5: 3 gives 8, and 5 or more gives 32.
    p.part_trail_folding = int64_t{1} << std::min<int>(static_cast<int>(node.part_trail_folding), 5);
    const int size = std::min<int>(static_cast<int>(node.part_trail_size), 9);
    // Size 0 means groups of one; from there 1 gives 4, 2 gives 8 and the cap of 9 gives 1024. The
    // special case is needed because shifting by 0 would give 2.
    p.part_trail_group = size == 0 ? 1 : int64_t{2} << size;
}

}  // namespace

// Writes to the node itself. A pending resolution request is applied once and its flag cleared,
// while the origin is recomputed on each call so that it follows the current grid.
void apply_requested_resolution(nodes::Node_Simulation& node) {
    if (node.should_apply_new_resolution) {
        for (int a = 0; a < 3; ++a) {
            const auto n = static_cast<int64_t>(node.requested_num_voxels[a].value);
            // Rounds up to a multiple of 32 with a minimum of 32: 10 becomes 32, 33 becomes 64 and
            // 64 stays 64.
            node.num_voxels[a].value = static_cast<double>(n < 32 ? 32 : (n + 31) & ~int64_t{31});
        }
        node.minimum_bounds = node.requested_minimum_bounds;
        node.maximum_bounds = node.requested_maximum_bounds;
        node.voxel_size = node.requested_voxel_size;
        node.upscaling = node.requested_upscaling;
        node.should_apply_new_resolution = false;
    }
    const nodes::Zero_Positioning zero[3] = {node.zero_position_x, node.zero_position_y, node.zero_position_z};
    for (int a = 0; a < 3; ++a) {
        // The size of the grid in scene units. With 128 voxels of size 0.5 it is 64, which puts
        // the origin at 0, 32 or 64 for Min, Center and Max.
        const double extent = node.voxel_size * node.num_voxels[a].value;
        switch (zero[a]) {
            case nodes::Zero_Positioning::Min: node.zero_position_in_units[a] = 0; break;
            case nodes::Zero_Positioning::Center: node.zero_position_in_units[a] = extent * 0.5; break;
            case nodes::Zero_Positioning::Max: node.zero_position_in_units[a] = extent; break;
            default: break;
        }
    }
}

// Expects the new simulation mode, looping mode, loop bounds and a usable timestep in sim already.
// The request is consumed on both paths, so a Step_Once advances a single step.
void decide_reset_and_step(Simulation_Setup& setup, Simulation_Context& sim, Simulation_Request& request,
                           bool playing, Simulation_Mode simulation_mode_before, bool freeze) {
    const bool looping = sim.looping_mode == Simulation_Looping_Mode::Loop_Simulation;
    // setup.first is still false during the first successful setup, so a new simulation starts
    // with a hard reset.
    sim.should_hard_reset =
        !setup.first || sim.simulation_mode != simulation_mode_before || request == Simulation_Request::Hard_Reset;
    sim.should_soft_reset = request == Simulation_Request::Reset;
    // A plain reset stays soft only when a looping simulation has passed the end of its loop. With
    // a loop end of 100, a reset at step 150 is soft and one at step 80 becomes hard.
    if (request == Simulation_Request::Reset && !(looping && sim.steps > sim.loop_bounds[1]))
        sim.should_hard_reset = true;
    // With 100 repeat frames, the frame that finds steps at 100 restarts from 0, whether or not
    // playback is running.
    if (sim.looping_mode == Simulation_Looping_Mode::Repeat_Simulation && sim.steps >= sim.repeat_frames)
        sim.should_hard_reset = true;

    if (sim.should_hard_reset) {
        sim.should_soft_reset = false;
        sim.should_step = false;
        request = Simulation_Request::None;
        sim.steps = 0;
        sim.simulation_time = 0;
    } else {
        sim.should_step = request != Simulation_Request::Reset && (playing || request == Simulation_Request::Step_Once);
        request = Simulation_Request::None;
        if (sim.should_soft_reset) {
            // Jumps to the first step after the loop end, which update_loop_counters sees as the
            // start of cycle 1. For bounds 10 and 20 this is step 21: 11 steps past the start in a
            // cycle of 11.
            sim.steps = sim.loop_bounds[1] + 1;
            sim.simulation_time = sim.simulation_time_second_interval;
            sim.simulation_time_secondary = sim.simulation_time_first_interval;
        } else if (sim.should_step) {
            sim.steps += 1;
            // The timestep is a rate, so 60 adds a sixtieth of a second. usable_timestep
            // guarantees that the quotient is finite.
            sim.simulation_time += 1.0 / static_cast<double>(sim.timestep);
        }
    }
    // A frozen simulation keeps its clock running but does not step, unless
    // it loops (the loop replays cached intervals).
    sim.is_frozen = freeze;
    if (freeze && !looping) sim.should_step = false;
}

// Must follow decide_reset_and_step, since it derives its results from the step count and reset
// flags settled there.
void update_loop_counters(Simulation_Context& sim, bool reset_happened) {
    const int64_t start = sim.loop_bounds[0];
    const int64_t end = sim.loop_bounds[1];
    // Both bounds belong to the loop, so a cycle has len + 1 steps.
    const int64_t len = end - start;
    const bool stepping = reset_happened || sim.should_step;
    // An empty or reversed loop region loops nothing (the set-up stores it as
    // No_Looping); guard here as well so no division by zero can happen.
    const bool looping = sim.looping_mode == Simulation_Looping_Mode::Loop_Simulation && len > 0;

    if (looping) {
        // Clamping at 0 keeps steps before the loop in cycle 0 without progress. For bounds 10 and
        // 20, step 25 gives p = 15, cycle 1, progress 4, absolute step 14 and fraction 0.4, while
        // step 5 keeps the absolute step 5.
        const int64_t p = std::max<int64_t>(sim.steps - start, 0);
        sim.looped_cycles_count = p / (len + 1);
        sim.looped_progress_steps = p % (len + 1);
        sim.looped_absolute_steps = sim.looped_progress_steps + std::min(start, sim.steps);
        // Divided by len rather than len + 1, so the last step of a cycle reaches exactly 1.
        sim.looped_progress_fraction = static_cast<float>(sim.looped_progress_steps) / static_cast<float>(len);
        // The first step of a cycle. Cycle 0 records the clock time at which the loop begins;
        // later cycles set the clock back to that time.
        if (sim.steps >= start && sim.looped_progress_steps == 0) {
            if (sim.looped_cycles_count != 0) {
                // The secondary time has to be saved before the next line overwrites it.
                sim.simulation_time_second_interval = sim.simulation_time_secondary;
                sim.simulation_time = sim.simulation_time_secondary = sim.simulation_time_first_interval;
                qts::log_info("{} Reverted time intervals {} {}", sim.steps, sim.simulation_time_first_interval,
                              sim.simulation_time_second_interval);
            } else {
                sim.simulation_time_secondary = sim.simulation_time_first_interval = sim.simulation_time;
                qts::log_info("{} Cached first time interval time:  {}", sim.steps, sim.simulation_time_first_interval);
            }
        }
    } else {
        sim.looped_progress_steps = 0;
        sim.looped_cycles_count = 0;
        sim.looped_absolute_steps = sim.steps;
        sim.looped_progress_fraction = 0;
    }

    const bool boundary = sim.steps >= start && sim.looped_progress_steps == 0;
    if (!looping) {
        sim.should_reset_loop = sim.should_step_loop = sim.should_capture_loop = sim.should_blend_loop = false;
    } else {
        sim.should_step_loop = sim.should_step && sim.steps >= start;
        sim.should_reset_loop = sim.should_step_loop && boundary;
        // Capture happens only at the start of cycle 0. On a hard reset should_step is false, so
        // the boundary alone has to suffice, or a loop that starts at step 0 would not be
        // captured.
        sim.should_capture_loop =
            sim.looped_cycles_count == 0 && (sim.should_hard_reset ? boundary : boundary && sim.should_step);
        // A soft reset counts as stepping here: it lands in cycle 1 without setting should_step.
        sim.should_blend_loop = sim.looped_cycles_count != 0 && stepping;
    }
    // The two display flags depend on the position and not on stepping, so a paused simulation
    // keeps showing the same blend.
    sim.should_display_first_interval =
        looping && sim.blending_mode == Blending_Mode::First_Interval && sim.steps >= start;
    sim.should_display_static_blend = looping && sim.blending_mode == Blending_Mode::Static_Blend && end < sim.steps;
}

// Returns false when there is not exactly one active Scene, or when no active Simulation or
// Shading node feeds it; at that point neither setup nor ctx has been changed. The Volume node is
// optional. The graph and request pointers in the inputs must not be null.
bool do_simulation_setup(Simulation_Setup& setup, const Setup_Inputs& in, Context& ctx, Draw_Mode mode) {
    Simulation_Context& sim = ctx.sim_ctx;

    // 1. Exactly one active Scene node.
    nodes::Node_Scene* scene = nullptr;
    for (graph::Node* node : in.graph->nodes) {
        if (!active(node) || !graph::node_is<nodes::Node_Scene>(node)) continue;
        if (scene) return false;
        scene = static_cast<nodes::Node_Scene*>(node);
    }
    if (!scene) return false;

    // 2. The main nodes upstream of it.
    auto* simulation = first_upstream<nodes::Node_Simulation>(scene);
    auto* volume = first_upstream<nodes::Node_Volume>(scene);
    auto* shading = first_upstream<nodes::Node_Shading>(scene);
    if (!simulation || !shading) return false;
    // These are plain pointers into the graph, replaced on each successful setup; they must not be
    // used after the graph deletes a node.
    setup.found.scene = scene;
    setup.found.simulation = simulation;
    setup.found.volume = volume;
    setup.found.shading = shading;

    // 3. How the Simulation node reaches the scene.
    sim.vol_connect = volume && graph::are_nodes_directly_connected(*volume, *scene) &&
                      graph::are_nodes_directly_connected(*simulation, *volume);
    // The connection flags steer fill_particle_switches further down, so they have to be settled
    // before it.
    sim.part_connect = nodes::node_simulation_has_particle_emitters(*simulation);
    sim.sim_connect = graph::are_nodes_directly_connected(*simulation, *scene);

    // 5. Everything upstream, for emitters, colliders and tables.
    setup.found.upstream.clear();
    setup.found.upstream.reserve(in.graph->nodes.size());
    graph::get_all_connected_graph_nodes_no_duplicate(scene, graph::Direction::Upstream, setup.found.upstream, false);

    // 6. Resolution and grid origin.
    apply_requested_resolution(*simulation);

    // 8. Colouring.
    copy_colouring(sim, *shading, in.unlit, mode);

    // 9. Particle switches.
    fill_particle_switches(sim, *simulation);

    // 11. Debug and scene data.
    sim.debug_data.show_vorticles = false;
    sim.debug_data.show_masking = in.show_masking;
    sim.debug_data.in_debugger = in.viewport_tab == 3;
    sim.scene_data.rendering_style = scene->rendering_style;

    // 12. Grid, advection and projection.
    copy_simulation_node(sim, *simulation);

    // 13. Viewport switches and quality.
    sim.vp_checkerboard_rendering =
        in.checkerboard_rendering && !(in.disable_checkerboard_part && sim.particles_data.has_particles);
    sim.vp_disable_checkerboard_part = in.disable_checkerboard_part;
    sim.raymarch_accelerator = in.accelerator;
    sim.raymarch_accelerator_mip = in.mip_accelerator;
    sim.viewport_lighting_quality = in.viewport_lighting_quality;
    sim.export_lighting_quality = in.export_lighting_quality;
    sim.lighting_quality_multiplier = lighting_quality_multiplier(
        mode == Draw_Mode::Raytracer ? in.viewport_lighting_quality : in.export_lighting_quality);
    sim.bloom_intensity = static_cast<float>(scene->bloom_intensity);

    // 14. Vorticles come from a Force: Vorticles node linked to the
    // Simulation node; without one they are off.
    sim.vorticles_active = false;

    // 15. Clock inputs.
    const Simulation_Mode mode_before = sim.simulation_mode;
    sim.timestep = usable_timestep(simulation->timestep);
    // The old mode was saved just above, because overwriting it here would hide the mode change
    // that forces a hard reset.
    sim.simulation_mode = simulation->simulation_mode;
    sim.looping_mode = simulation->looping_mode;
    sim.blending_mode = simulation->blending_mode;
    sim.blending_curve = simulation->blending_curve;
    for (int k = 0; k < 2; ++k)
        sim.loop_bounds[k] = round_half_away(in.loop_region[k] * static_cast<double>(simulation->timestep));
    // Tested after rounding to whole steps: at 60 steps per second a region from 1.0 to 1.001 has
    // both bounds at 60 and so turns looping off. This must precede the reset decision, which
    // depends on the looping mode.
    if (sim.looping_mode == Simulation_Looping_Mode::Loop_Simulation && sim.loop_bounds[1] <= sim.loop_bounds[0])
        sim.looping_mode = Simulation_Looping_Mode::No_Looping;
    sim.repeat_frames = static_cast<int64_t>(simulation->repeat_frames.value);
    if (volume) sim.volume_post_process = static_cast<Volume_Post_Process_Type>(volume->volume_post_process);

    // 16. Reset and step.
    decide_reset_and_step(setup, sim, *in.request, in.playing, mode_before, simulation->freeze_simulation);
    // Makes the stored previous transforms equal to the current ones, so movement from before the
    // restart is not carried into it.
    if (sim.should_hard_reset) do_store_previous_state(*in.graph);
    sim.fast_upscaler = simulation->fast_upscaler;

    // 17. Looping.
    update_loop_counters(sim, sim.should_hard_reset || sim.should_soft_reset);
    // Set only after the reset decision has read it; failed setups return earlier and leave the
    // first hard reset pending.
    setup.first = true;

    // 19. Camera.
    if (in.default_camera) {
        // The capture camera applies outside the viewport render; when it is null, the viewport's
        // choice is used there too.
        const nodes::Node_Camera* camera = mode != Draw_Mode::Raytracer ? in.capture_camera : nullptr;
        if (!camera) camera = &select_viewport_camera(*in.graph, in.camera_id, *in.default_camera);
        // Comparing addresses tells whether the default camera was chosen, in which case its
        // display aspect gives way to the viewport's. The grid settings copied earlier are needed
        // here to convert positions to voxels.
        do_viewport_camera_setup(ctx, *camera, camera == in.default_camera, in.viewport_size, in.overlay_size, mode);
    }
    return true;
}

// ------------------------------------------------------------ change hash

void do_store_previous_state(graph::Graph_Context& graph) {
    // Inactive nodes are updated too, so one that is switched on later does not bring an outdated
    // transform with it from before this call.
    for (graph::Node* node : graph.nodes) {
        if (auto* e = graph::node_cast<nodes::Node_Emitter>(node)) {
            e->previous_transform = e->transform;
        } else if (auto* s = graph::node_cast<nodes::Node_Shape_Primitive>(node)) {
            // The older value must be shifted first, or the previous transform would be lost.
            s->penultimate_transform = s->previous_transform;
            s->previous_transform = s->transform;
            s->previous_radius = s->sphere_radius;
        } else if (auto* t = graph::node_cast<nodes::Node_Shape_Transform>(node)) {
            t->previous_transform = t->transform;
        } else if (auto* c = graph::node_cast<nodes::Node_Collider>(node)) {
            c->previous_transform = c->transform;
        }
    }
}

// Shifts the hash history by one frame and starts a new hash from the FNV offset basis. If the
// last two frames hashed to A and then B, B moves to hashes[1] and A is returned; the caller must
// keep it for frame_draw_mode.
uint64_t begin_change_hash(Context& ctx) {
    const uint64_t two_frames_ago = ctx.hashes[1];
    ctx.hashes[1] = ctx.hashes[0];
    ctx.hashes[0] = fnv1_offset_basis;
    return two_frames_ago;
}

// Call once the simulation and shading settings are final, since later changes would not reach the
// hash. The order of the folds is part of the result and must stay the same between frames.
void finish_change_hash(Context& ctx, double play_position) {
    fold_simulation_settings(ctx.hashes[0], ctx.sim_ctx);
    fold_shading_settings(ctx.hashes[0], ctx.shading_ctx);
    // The raw bytes are hashed, so any change of the play position counts, however small.
    fnv1_fold_bytes(ctx.hashes[0], &play_position, sizeof play_position);
}

Draw_Mode frame_draw_mode(Draw_Mode requested, uint64_t two_frames_ago, const Context& ctx, bool viewport_drawn) {
    if (!viewport_drawn) return Draw_Mode::No_Render;
    // Drawing stops only when three frames in a row have the same hash. After a change from A to
    // B, the histories A A B and A B B still draw, and B B B is the first to be skipped.
    if (ctx.hashes[0] == ctx.hashes[1] && ctx.hashes[0] == two_frames_ago) return Draw_Mode::No_Render;
    return requested;
}

}  // namespace pyrelith_simulator
