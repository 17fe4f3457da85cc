#pragma once
// Imported models on the GPU: the simulator's asset of an Import node's file,
// the model in one of the four model slots, its upload into the shared model
// buffer and the per-frame animation that writes the transformed vertices.
//
// Where things live:
// - Model buffer (`Simulation_Context.ssbo_model`): per model one range from
//   the arena, [vertices: `Model_Vertex` x vertices][bones current: mat4 x
//   bones][bones previous][bone masks: vec4 x bones], each part starting on a
//   256-byte boundary (`Model::vertices_offset`, `bones_curr_offset`, ...).
// - Transformed vertices (`Simulation_Context.ssbo_transformed_vertices`):
//   models in slot order, one `Transformed_Vertex` per vertex, rewritten every
//   frame by `do_transform_models`. Meshes are stored expanded (an indexed
//   mesh gives one vertex per index), so every mesh and every model is a plain
//   triangle list: vertices 3t, 3t + 1, 3t + 2 form triangle t. The previous
//   frame's positions are not kept; each vertex carries its velocity (current
//   minus previous world position, in voxels per frame) instead.
// `transformed_model` gives a slot's range in that buffer for the voxelisation
// and geometry display.

#include "nodes/imported_model.hpp"
#include "nodes/xform.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qam {
struct FBX_Scene;
struct Resource;
}  // namespace qam

namespace pyrelith_simulator {

struct Context;

// ---- GPU records (std430) ----------------------------------------------

struct Model_Vertex {
    f32x4 position;  // as stored in the scene, w included
    f32x4 normal;
    f32x4 color;
    f32x4 bone_weights;
    std::array<uint32_t, 4> bone_indices;
};
static_assert(sizeof(Model_Vertex) == 80);

// What the animation passes write per vertex.
struct Transformed_Vertex {
    f32x4 position_normal_x;  // world position of this frame, normal x
    f32x4 velocity_normal_y;  // (current - previous world position) in voxels, normal y
    f32x4 mask;               // the four mask channels
    f32x4 color_normal_z;     // vertex colour rgb, normal z
};
static_assert(sizeof(Transformed_Vertex) == 64);

// ---- CPU records ---------------------------------------------------------

struct AABB {
    f32x3 min_extent;
    f32x3 max_extent;
};

struct Keyframe_Animation {
    uint64_t id = 0;                // the clip
    std::vector<nodes::Xform> xforms;  // one per frame
};

struct Vertex_Animation {
    uint64_t id = 0;  // the clip
    int64_t n_frames = 0;
    std::vector<Model_Vertex> vertices;  // n_frames x mesh length, frame-major
    // Per frame, which topology of the mesh it has (qam::FBX_Vertex_Animation);
    // empty when all frames share one. Frames of different ones are not blended.
    std::vector<uint32_t> topology;
};

struct Bone {
    uint64_t id = 0;  // bone index
    std::string name;
    f32x4x4 inv_bind_pose;
    f32x4x4 global_transform;
};

struct Mesh {
    uint64_t id = 0;  // position of the mesh in its model
    bool skinned = false;
    bool vertex_anim = false;
    std::string name;
    // Vertex indices into the model's vertex range. A vertex-animated mesh
    // has three blocks (current, previous, scratch); other meshes one, and
    // all three offsets name it.
    int64_t curr_offset = 0, prev_offset = 0, temp_offset = 0;
    int64_t length = 0;
    int64_t transformed_vertices_offset = 0;  // vertices of the earlier meshes of the model
    bool vertices_swapped = false, mats_swapped = false;
    f32x4x4 global_transform;
    std::vector<Keyframe_Animation> keyframe_animations;
    std::vector<Vertex_Animation> vertex_animations;
    f32x4x4 curr_mat, prev_mat;
    int64_t keyframe_anim_index = -1, vertex_anim_index = -1;
    int64_t shown_topology = -1;  // the topology of the vertex-cache frame last shown, -1 before the first
};

struct Model_Mask {
    Model_Mask_Mode mode{};
    std::map<uint64_t, bool> meshes;
    std::map<uint64_t, bool> bones;
    std::array<bool, 4> colors{};
    f32x4 refs{};
};

struct Asset;

struct Model {
    bool uploaded = false;
    Asset* asset = nullptr;
    AABB bounds{};
    std::vector<Mesh> meshes;
    std::vector<Bone> bones;
    std::vector<f32x4x4> bone_tracks;    // skeleton_frames x bones, frame-major
    std::vector<f32x4x4> bone_xforms;    // the same frames without the inverse bind pose
    std::vector<f32x4x4> bone_matrices;  // the interpolated pose, one per bone
    std::vector<f32x4> bone_masks;       // one per bone
    int64_t skeleton_frames = 0;
    std::vector<Keyframe_Animation> skeleton_animations;  // frames: one transform per bone, frame-major
    int64_t vertices_offset = 0, bones_curr_offset = 0, bones_prev_offset = 0, bones_mask_offset = 0;
    bool bones_swapped = false;
    int64_t vertices = 0;              // vertices of the range, vertex-animation blocks included
    int64_t vertices_transformed = 0;  // vertices written per frame (sum of the mesh lengths)
    int64_t transformed_vertices_offset = 0;
    f32x4x4 prev_mat, curr_mat;
    // Settings copied from the Import node by the set-up.
    std::array<Model_Mask, 4> masks;
    bool default_rendered_mask = false;
    std::array<bool, 4> rendered_masks{};
    bool loop_animation = false, override_fps = false;
    float frame_rate = 0, frame_offset = 0, duration_offset = 0;
    f32x3 albedo{};
    bool volumetric_shading = false;
    float lighting_bias = 0, thickness_collision = 0;
};

struct Animated_Camera {
    std::string name;
    std::array<float, 2> film_dimensions{};
    nodes::Xform global_transform;
    float fov = 0, near_plane = 0, far_plane = 0;
    std::vector<nodes::Xform> global_transforms;  // one per frame of the chosen clip
    std::vector<float> fovs;
    std::vector<Keyframe_Animation> animations;  // frames alternate: transform, then one carrying the fov in x
};

// One per Import node. The node types read it through its base (time,
// clips, chosen clip, model slot); the simulator owns the rest.
struct Asset : nodes::Import_Asset {
    Context* ctx = nullptr;
    std::vector<std::string> animation_names;  // parallel to `animations`
    int64_t prev_anim_index = -1;               // the clip the tracks were last built for
    std::vector<Animated_Camera> cameras;
    bool uploaded = false;              // the loaded scene has been taken over
    qam::Resource* resource = nullptr;  // the pending read; null once consumed
    std::string path;                   // the file being read
};

// ---- Operations ----------------------------------------------------------

// Once per frame per asset: takes the loaded scene over when its read has
// finished (never blocks), and rebuilds the clip-dependent data when the
// chosen clip changed. True when the scene was taken over in this call.
bool asset_update(Asset* asset);

// Removes an asset from the simulator (its model slot, its range of the model
// buffer, its entry in `Simulation_Context.assets`) and frees it. A read still
// in flight is waited for before its handle is released.
void asset_unimport(Asset* asset);

// Converts the scene's first model into `model` and uploads it. False when
// nothing was uploaded: with `error` empty the scene has no model or no
// vertex; with `error` set it was refused (an index past its vertex stream,
// an index list of partial triangles, a model past the device's limits, no
// room in the model buffer). Nothing is written to the GPU then.
bool model_upload(Context& ctx, Model& model, const qam::FBX_Scene& scene, std::string& error);

// The largest storage block a model buffer may be bound as: the device's
// limit, or the context's buffer cap when that is smaller (0: no limit known).
int64_t model_storage_block_limit(const Context& ctx);

// Why a model of `vertices` vertex records (vertex-animation blocks included)
// and `transformed` transformed vertices cannot be uploaded beside the models
// in the other slots: its vertex range, or the transformed-vertex buffer of
// all models, would not fit one storage block; empty when it fits.
std::string model_buffer_limit_error(const Context& ctx, const Model& model, int64_t vertices, int64_t transformed);

// Lays the transformed-vertex buffer out again for the models in the slots.
void realloc_transformed_vertices_ssbo(Context& ctx);

// The clip-dependent data of an uploaded asset for clip `clip` (-1: none).
void asset_rebuild_clip_data(Asset& asset, int64_t clip);

// True when slot k holds an uploaded model.
bool model_uploaded(const Context& ctx, int k);

// A slot's range of the transformed-vertex buffer for the current frame.
struct Transformed_Model {
    uint32_t buffer = 0;        // ssbo_transformed_vertices (rebind at each use: it changes with uploads)
    int64_t first_vertex = 0;   // in Transformed_Vertex records
    int64_t vertex_count = 0;   // a multiple of 3 for triangle meshes
    AABB bounds{};              // model space, before the node's placement
};
// Empty for an empty slot, a model not uploaded, or a model without vertices.
std::optional<Transformed_Model> transformed_model(const Context& ctx, int k);

// The frame's animation: advances every uploaded model to `time` seconds
// (mesh matrices, bone poses, vertex-cache frames) and uploads what the
// transform reads. Then `do_transform_models` writes the transformed vertices
// of every uploaded model. Together they precede the voxelisation.
void do_update_animations(Context& ctx, double time);
void do_transform_models(Context& ctx);

// The table the node types read (`nodes::find_imported_model`), refreshed
// from the model slots; called after uploads, removals and clip changes.
void publish_imported_models(Context& ctx);

}  // namespace pyrelith_simulator
