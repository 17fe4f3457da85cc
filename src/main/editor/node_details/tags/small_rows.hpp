#pragma once
// Small Node Details rows shared by several node types: the per-axis
// transform-inherit toggles, the voxel count text of the Simulation node,
// the noise previews of the noise shape, the noise force and the volume's
// modulations, and the Camera node's backplate file box and its "resolution
// from backplate" button.

#include "qui/context.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace graph {
struct Node;
struct Integer;
}  // namespace graph
namespace nodes {
struct Node_Camera;
struct Node_Volume_Modulation;
struct Node_Shape_Noise;
struct Node_Force_Noise;
}  // namespace nodes
namespace pyrelith_simulator {
struct Context;
}

namespace pyrelith {
struct App;
}

namespace pyrelith::node_details {

// The noise programs' seed: (u32(trunc(seed)) x 1622647863 mod 2^32) >> 16,
// 0..65535. The truncated seed wraps through int64 when it is finite (as the
// simulator packs it); NaN, infinities and seeds beyond int64 give 0.
uint32_t noise_seed_hash(double seed);

// Three toggle buttons "X", "Y", "Z" in one 90 px cell; a click flips that
// axis's flag. Ids are made inside `id` so several rows keep theirs apart.
void inherit_toggles(qui::Context& ctx, std::string_view id, std::array<bool, 3>& flags);

// The three inherit tags of a node type that inherits a transform: each
// draws its labelled toggles; any other tag, or another node type, draws
// nothing. Whether the tag was one of the three.
bool transform_inherit_params(qui::Context& ctx, graph::Node& node, std::string_view tag);

// "128 x 64 x 64 = 524288 (0.52 million) voxels": each count padded to a
// multiple of 32 (at least 32), times the upscaling factor cubed (None, X2,
// X3, X4 = 0..3; another value counts as factor 0).
std::string voxel_count_text(int64_t upscaling, const std::array<graph::Integer, 3>& counts);
// The labelled row showing that text.
void voxel_count_row(qui::Context& ctx, std::string_view label, int64_t upscaling,
                     const std::array<graph::Integer, 3>& counts);

// The ten parameters each preview program receives.
std::array<double, 10> shape_noise_preview_params(const nodes::Node_Shape_Noise& node);
std::array<double, 10> force_noise_preview_params(const nodes::Node_Force_Noise& node);
std::array<double, 10> volume_noise_preview_params(int64_t index, const nodes::Node_Volume_Modulation& modulation);

// The time the previews run at: `current_time` modulo 1000, sign kept.
double noise_preview_time(double current_time);

// The labelled previews. Each row pushes an id of its own around the
// widget, so the Volume node's four rows (which share the widget id
// "noise_viewer_0") keep four textures instead of showing the last one four
// times. No program runs without a simulator context.
void shape_noise_preview(qui::Context& ctx, pyrelith_simulator::Context* sim, const nodes::Node_Shape_Noise& node);
void force_noise_preview(qui::Context& ctx, pyrelith_simulator::Context* sim, const nodes::Node_Force_Noise& node);
void noise_preview(qui::Context& ctx, pyrelith_simulator::Context* sim, int64_t index,
                   const nodes::Node_Volume_Modulation& modulation);

// "Import Backplate": the file box on `backplate_filename`. The camera takes
// the file (`load_camera_node_backplate`, shell/file_import.hpp) only when the box reports a finished
// choice and the path names a regular file; anything else leaves the
// backplate as it was.
void backplate_file_row(qui::Context& ctx, App* app, nodes::Node_Camera& camera);

// Width and height of the first layer of the image file at `path`; none for
// an empty path, a path that is not a regular file (never opened, so a FIFO
// cannot block), or a file no image reader accepts.
std::optional<std::array<uint32_t, 2>> backplate_image_size(App& app, std::string_view path);

// "Set Display Resolution From Backplate": on a click, the camera's display
// resolution becomes the backplate image's size; unchanged when there is
// none.
void set_resolution_from_backplate_row(qui::Context& ctx, App* app, nodes::Node_Camera& camera);

}  // namespace pyrelith::node_details
