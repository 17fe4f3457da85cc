#pragma once
// The link between Import nodes and the simulator's assets: looking a node's
// asset up, (re)loading the node's file into a fresh asset and model slot, and
// the two layout operations behind the node's buttons.

#include "pyrelith_simulator/models/models_gpu.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace nodes {
struct Node_Import;
}

namespace pyrelith_simulator {

// A project's assets of its Import nodes, by node id.
using Import_Asset_Map = std::unordered_map<uint64_t, Asset*>;

// Read options of a model read: with a model slot, without one.
inline constexpr uint64_t import_read_options_with_model = 0x627;
inline constexpr uint64_t import_read_options_without_model = 0x600;

// The reader a path's suffix suggests, in any case: "FBX" for ".fbx",
// "ABC" for ".abc", "OBJ" for ".obj", else empty. The file's content has
// the last word (`qam::read_scene_file`): a suffix that is missing or
// disagrees with what the file holds does not decide.
std::string_view import_reader_for_path(std::string_view path);

Asset* import_node_get_asset(const Import_Asset_Map& assets, const nodes::Node_Import& node);

// Where an Import node's file stands: no file named, loading (or about to
// be: the post-frame reloads start a node without an asset), taken over, or
// failed (unreadable, malformed or refused; `Node_Import::error` says why).
enum class Import_Load_State : uint8_t { Empty, Loading, Loaded, Failed };
Import_Load_State import_node_load_state(const nodes::Node_Import& node);

// Replaces the node's asset by a new one that loads `filename`: the old
// asset's entry of `Simulation_Context.assets` is reused (else the first free
// one, else a new one), the first free model slot is taken (none: the asset
// loads without a model). Nothing happens for an empty file name.
void import_node_reimport(Context& ctx, Import_Asset_Map& assets, nodes::Node_Import& node);

// Scales and moves the node so its model fills the simulation box, centred
// where the box's zero position allows; nothing before the model is uploaded.
void import_node_scale_and_center_to_fit(const Context& ctx, const Import_Asset_Map& assets,
                                         nodes::Node_Import& node);

// Moves the pivot to the model's centre without moving the model.
void import_node_auto_pivot(const Import_Asset_Map& assets, nodes::Node_Import& node);

// Copies the node's parameters into its uploaded model once per frame: the
// placement of this frame and the previous one, the four masks, the animation
// timing, the shading, and what is drawn (nothing of a node that is disabled
// or off, or while shapes are hidden).
void import_node_copy_settings(Model& model, const nodes::Node_Import& node, bool show_shapes);

// Unimports every asset of the map and empties it (project closed).
void import_assets_clear(Import_Asset_Map& assets);

}  // namespace pyrelith_simulator
