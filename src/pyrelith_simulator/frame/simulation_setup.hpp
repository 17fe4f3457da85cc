#pragma once
// The per-frame hand-off from the node graph to the simulator: finds the
// scene's nodes, copies their parameters into the simulation settings and
// decides whether this frame resets, steps or loops. Nothing here touches
// the volumes; the frame driver acts on what the set-up decides.
//
// Per frame the application calls, in this order:
//   uint64_t h2 = begin_change_hash(ctx);
//   do_simulation_setup(setup, inputs, ctx, mode);
//   do_store_previous_state(graph);
//   finish_change_hash(ctx, play_position);
//   mode = frame_draw_mode(mode, h2, ctx, viewport_drawn);
//   do_simulation(ctx, mode, play_position, passes);

#include "graph/node.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/setup/setup_render.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nodes {
struct Node_Export2_Image_Sizes;
}

namespace pyrelith_simulator {

// The one-shot simulation request commands leave for the next set-up.
enum class Simulation_Request : int64_t { None = 0, Reset = 1, Hard_Reset = 2, Step_Once = 3 };

// What the set-up reads of the application and the open project.
struct Setup_Inputs {
    graph::Graph_Context* graph = nullptr;
    // Read and cleared by the set-up (left pending when it returns early).
    Simulation_Request* request = nullptr;
    bool playing = false;
    double time = 0;                          // play position in seconds
    std::array<double, 2> loop_region{};      // seconds
    bool unlit = false;                       // the application's preference
    int64_t viewport_tab = 0;                 // 0 Scene, 1 Render, 2 Export, 3 Debug
    bool show_masking = false;
    bool accelerator = false;
    bool mip_accelerator = false;
    bool checkerboard_rendering = false;      // viewport quality
    bool disable_checkerboard_part = false;   // viewport quality
    int64_t viewport_lighting_quality = 0;
    int64_t export_lighting_quality = 0;
    // The viewport camera: the node with this id, else the default camera
    // (no camera set-up without one). Outside the viewport render the
    // capture camera (of the current Render node) goes first when there is one.
    uint64_t camera_id = 0;
    const nodes::Node_Camera* default_camera = nullptr;
    const nodes::Node_Camera* capture_camera = nullptr;
    std::array<int32_t, 2> viewport_size{4, 4};
    std::array<int32_t, 2> overlay_size{4, 4};
    bool show_backplates = false;             // project settings
    // The project's current Render node: the node with this id, else the last
    // Render node of the graph.
    uint64_t render_id = 0;
    // The project settings' projection recipe text (empty: the V-cycles).
    std::string_view projection_recipe;
    // The model slot of an Import node's uploaded model, -1 for none. Unset:
    // the slot the node's asset records, when that slot holds an uploaded model.
    std::function<int64_t(const nodes::Node_Import&)> import_model_slot;
    // Render quality and the project's display switches.
    Render_Setup_Inputs render;
};

// The nodes one set-up found, for the later stages of the same frame.
struct Setup_Nodes {
    nodes::Node_Scene* scene = nullptr;
    nodes::Node_Simulation* simulation = nullptr;
    nodes::Node_Volume* volume = nullptr;
    nodes::Node_Shading* shading = nullptr;
    // The scene node and every active node upstream of it, each once.
    std::vector<graph::Node*> upstream;
};

// The lists of settings keep_finite_settings checks, in the order its
// messages come, each with its record (in a Simulation_Context `sim`) and the
// struct it reads (of the Simulation node `node`).
#define PYS_CHECKED_SETTINGS(APPLY)                                                                               \
    APPLY(NODES_FORCE_SETTINGS, sim.advection_uniforms.sim, node)                                                 \
    APPLY(NODES_VORTICITY_SETTINGS, sim, node)                                                                    \
    APPLY(NODES_PROJECTION_CONTROLS, sim, node.projection_controls)                                               \
    APPLY(NODES_TIME_SETTINGS, sim, node)                                                                         \
    APPLY(NODES_PROJECTION_SETTINGS, sim, node)                                                                   \
    APPLY(NODES_GRID_SETTINGS, sim, node)                                                                         \
    APPLY(NODES_ADVECTION_SETTINGS, sim, node)                                                                    \
    APPLY(NODES_BOUNDARY_SETTINGS, sim, node)                                                                     \
    APPLY(NODES_COMBUSTION_SETTINGS, sim.advection_uniforms.sim,                                                  \
          node.adv_mode ? node.adv_parameters : node.remap_parameters)                                            \
    APPLY(NODES_PARTICLE_SETTINGS, sim.particles_data, node)

// A checked setting keeps one value per component.
template <class T>
inline constexpr size_t setting_components = 1;
template <size_t N>
inline constexpr size_t setting_components<std::array<float, N>> = N;
#define PYS_CHECKED_no_check 0
#define PYS_CHECKED_finite(fallback) 1
#define PYS_CHECKED_finite_shown(fallback, shown) 1
#define PYS_COUNT_CHECKED(at, name, row, type, field, convert, check, ...) \
    +PYS_CHECKED_##check * setting_components<type>
#define PYS_COUNT_LIST_CHECKED(LIST, record, source) LIST(PYS_COUNT_CHECKED, PYS_NO_SETTING)

// The last finite value of each checked component, in the checks' order;
// `known` is false until a frame had one.
struct Finite_Settings {
    static constexpr size_t count = 0 PYS_CHECKED_SETTINGS(PYS_COUNT_LIST_CHECKED);
    std::array<float, count> last{};
    std::array<float, count> last_shown{};  // `last` as the messages give it
    std::array<bool, count> known{};
};

// The set-up's own state across frames.
struct Simulation_Setup {
    bool first = false;  // set after the first complete run; until then every frame hard-resets
    Setup_Nodes found;
    // What the last complete set-up had to leave out (emitters beyond the
    // record capacity, shape stacks that overflow their buffer, a recipe that
    // does not parse), one message each, for the user's error list. Dropping
    // degrades the picture but does not stop the simulation.
    std::vector<std::string> errors;
    // The Particles Emitter node of each emitter record of the last set-up,
    // by node id, and the emitters that lost particles to a full pool since
    // the last hard reset (each reported once among the errors).
    std::vector<uint64_t> particle_record_owners;
    std::vector<uint64_t> emitters_past_the_pool;
    // The Render node id last reported as naming another node type, so a
    // damaged project is logged once rather than every frame.
    uint64_t reported_render_id = 0;
    // The recipe text last parsed and its parse error: the text is parsed
    // again only when it changes.
    std::string recipe_text;
    std::string recipe_error;
    bool recipe_parsed = false;
    Finite_Settings finite;
    // Sizes past what the device holds are reduced in the node itself; the
    // notice stays among the errors while the node keeps the reduced value.
    // The grid is checked again only when it changes (the memory query reads
    // files).
    std::array<int64_t, 3> grid_checked{};
    int64_t grid_checked_upscaling = -1;
    std::string grid_notice;
    uint64_t image_notice_node = 0;
    std::array<double, 6> image_notice_sizes{};
    std::string image_notice;
    // Counts the times the set-up wrote a held value into a node (a grid or
    // an image size the device cannot take): the application keeps such
    // values out of the user's edits.
    uint64_t held_values = 0;
};

// The graph's problems as the viewport lists them: those that stop the
// simulation (nodes::get_all_graph_errors), then what the last set-up
// dropped. Deciding whether a frame simulates keeps using the first list alone.
std::vector<std::string> all_graph_errors(const Simulation_Setup& setup, const graph::Graph_Context& graph,
                                          bool instructive);

// The model slot the Import node's asset records when that slot holds an
// uploaded model; -1 otherwise.
int64_t uploaded_model_slot(const nodes::Node_Import& node);

// Fills ctx.sim_ctx for this frame. Returns false (and changes nothing, a
// pending request included) when the graph lacks exactly one active Scene
// node with a Simulation and a Shading node upstream of it.
bool do_simulation_setup(Simulation_Setup& setup, const Setup_Inputs& inputs, Context& ctx, Draw_Mode mode);

// Refuses the solver settings that are not finite numbers (a typed 1e40 is
// infinite once narrowed to 32 bits): each such setting gets back its last
// finite value (a safe default before there was one) and one message per
// setting goes to `errors`. One infinite wind, vorticity, weight or time
// step would otherwise turn every velocity and pressure into NaN within a
// step. Called after the set-up wrote the settings of the frame from `node`.
// A message gives the kept value as the node has it where the field holds
// it converted: the vorticity strengths in percent.
void keep_finite_settings(Simulation_Context& sim, const nodes::Node_Simulation& node, Finite_Settings& finite,
                          std::vector<std::string>& errors);

// Reduces the Simulation node's grid, and the grid it requests, to what the
// device holds (fit_simulation_grid with texture_memory_budget), with a
// notice among `errors`.
void keep_grid_within_device(Simulation_Setup& setup, const Context& ctx, nodes::Node_Simulation& node,
                             std::vector<std::string>& errors);

// Image sizes within a texture side of `max_side` pixels, so every capture
// of the node can be rendered: the sequence image, a flipbook's columns and
// rows (at most `max_side` each) and its sheet (a cell at most `max_side`
// wide and high). True when something was reduced.
bool clamp_render_image_sizes(nodes::Node_Export2_Image_Sizes& sizes, int64_t max_side);

// Reduces the image sizes of every Render node to the device's texture side,
// with a notice among `errors` (the last node reduced).
void keep_images_within_device(Simulation_Setup& setup, const Context& ctx, graph::Graph_Context& graph,
                               std::vector<std::string>& errors);

// Applies a requested resolution to the node: counts rounded up to a
// multiple of 32 (at least 32), bounds, voxel size and upscaling copied, the
// flag cleared. Then the grid origin offset from the zero positioning.
void apply_requested_resolution(nodes::Node_Simulation& node);

// Steps 16 and 17 of a frame: reset and step decision, then the looping
// counters and flags. `simulation_mode_before` is the mode of the previous
// frame. Consumes the request.
void decide_reset_and_step(Simulation_Setup& setup, Simulation_Context& sim, Simulation_Request& request,
                           bool playing, Simulation_Mode simulation_mode_before, bool freeze);
void update_loop_counters(Simulation_Context& sim, bool reset_happened);

// ------------------------------------------------------------ change hash

// Copies the current transform of every moving node into its previous
// transform fields, enabled or not, so that motion between two steps can be
// derived; after a hard reset both are equal.
void do_store_previous_state(graph::Graph_Context& graph);

// Moves hashes[0] to hashes[1], restarts hashes[0] and returns the hash of
// two frames ago.
uint64_t begin_change_hash(Context& ctx);
// Folds the settings (frame alternation masked out), the particle pool's
// bookkeeping and the play position.
void finish_change_hash(Context& ctx, double play_position);
// No_Render when nothing shows the image or the settings equal those of both
// previous frames; else the requested mode.
Draw_Mode frame_draw_mode(Draw_Mode requested, uint64_t two_frames_ago, const Context& ctx, bool viewport_drawn);

}  // namespace pyrelith_simulator
