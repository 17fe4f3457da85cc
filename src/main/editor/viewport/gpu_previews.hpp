#pragma once
// The simulator's side of Node Details' preview rows, kept with the other
// views of the simulator so the panel itself names no simulator type: the
// histogram count and draw passes, the noise preview programs, and what the
// Import node's rows show of a loaded model (and its fit and pivot buttons).
// Main thread only; the passes need the simulator's GL context current.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pyrelith_simulator {
struct Context;
}
namespace nodes {
struct Animation_Clip;
struct Node_Import;
}  // namespace nodes
namespace pyrelith::node_details {
struct Histogram_Shared_State;
}

namespace pyrelith {

// ---------------------------------------------------------------- histograms

// Counts the Advection volume (the chain's texture at offset 1 from its
// current index) into the buffer unless the last count was taken from the
// same steps, volume and bin sizes. True when it counted.
bool histogram_compute_pass(pyrelith_simulator::Context& ctx, node_details::Histogram_Shared_State& s);

// Draws kind `kind`'s bars into `texture` (a 512 x 128 RGBA8 texture) with
// low..high (value units) bright.
void histogram_draw_pass(pyrelith_simulator::Context& ctx, const node_details::Histogram_Shared_State& s,
                         uint32_t texture, int32_t kind, double low, double high, bool log_y);

// ---------------------------------------------------------------- noise previews

// The programs a preview image can run.
enum class Preview_Program : uint8_t { Noise_Viewer, Noise_Force_Viewer, Noise_Viewer2 };

// The noise programs' seed: (u32(trunc(seed)) x 1622647863 mod 2^32) >> 16,
// 0..65535. The truncated seed wraps through int64 when it is finite (as the
// simulator packs it); NaN, infinities and seeds beyond int64 give 0.
uint32_t noise_seed_hash(double seed);

// Runs `program` into `image` (a `width` x `height` RGBA8 texture) with the
// uniforms "time_in_seconds", "width", "height" and "p0".."p9". Nothing runs
// before the simulator has its curve array texture.
void run_preview_program(pyrelith_simulator::Context& sim, Preview_Program program, uint32_t image, int32_t width,
                         int32_t height, double time, const std::array<double, 10>& params);

// ---------------------------------------------------------------- Import node

// What the Import rows show of the node's loaded model. The spans and
// names borrow the asset's storage: valid for the frame.
struct Import_Model_Info {
    bool loaded = false;      // the node holds an asset
    bool processing = false;  // its file is still being read or taken over
    std::span<const nodes::Animation_Clip> animations;
    std::span<const std::string> animation_names;  // parallel to `animations`, may be shorter
    int64_t current_animation = -1;
    bool has_model = false;  // the asset's model slot holds a model
    bool model_uploaded = false;
    size_t bone_count = 0, mesh_count = 0;
};
Import_Model_Info import_model_info(const nodes::Node_Import& node);

// One bone or mesh of the node's model; an index past the model's gives an
// empty part.
struct Import_Model_Part {
    uint64_t id = 0;
    std::string_view name;
    bool skinned = false;  // meshes only
};
Import_Model_Part import_model_bone(const nodes::Node_Import& node, size_t index);
Import_Model_Part import_model_mesh(const nodes::Node_Import& node, size_t index);

// "Scale and center to fit" and "Auto pivot" on the node's loaded model;
// nothing without one.
void import_model_fit(nodes::Node_Import& node, bool scale_and_center, bool auto_pivot);

}  // namespace pyrelith
